#include "stretcher/oscillator_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "stretcher/measure_kernel.h"
#include "stretcher/phase24.h"
#include "stretcher/stretch_tables.h"
#include "stretcher/time_map.h"

namespace murmova {

namespace {

// Blocks of laneSpectrum_ per channel: X re, X im, Y' re, Y' im, |X|.
constexpr int kLaneBlocks = 5;
}  // namespace

void GroupStates::Resize(size_t count) {
    for (std::vector<int>* field : {&startAmplitude, &targetAmplitude, &measuredPhase, &frequency,
                                    &centreFrequency, &oscillatorPhase}) {
        field->resize(count);
    }
    centroidRe.resize(count);
    centroidIm.resize(count);
}

GroupFields GroupStates::Channel(size_t first) {
    return {startAmplitude.data() + first,  targetAmplitude.data() + first,
            measuredPhase.data() + first,   frequency.data() + first,
            centreFrequency.data() + first, oscillatorPhase.data() + first};
}

bool OscillatorBank::Create(const SpectrumAnalyzer& analyzer, const BankConfig& config,
                            int channels, int maxRatio, const StretchKernels& kernels) {
    analyzer_ = &analyzer;
    if (!config.bands || config.bands->first == kConfigEnd || channels < 1 || maxRatio < 1) {
        return false;
    }
    const int64_t capacity = static_cast<int64_t>(analyzer_->HopLength()) * maxRatio + 16;
    if (capacity * channels > std::numeric_limits<int>::max()) {
        return false;
    }
    frameSize_ = analyzer_->FrameSize();
    channels_ = channels;
    capacity_ = static_cast<int>(capacity);
    try {
        if (!BuildGroups(config.bands) || !BuildSubHops(config.subHops)) {
            return false;
        }
        BuildLaneLayout();
        BuildCentroidWeights();
        BuildSubHopWeights();
        AllocateBuffers();
    } catch (const std::bad_alloc&) {
        return false;
    }
    kernels_ = &kernels;
    Reset();
    return true;
}

bool OscillatorBank::BuildGroups(const BandSpec* bands) {
    groups_.clear();
    for (const BandSpec* b = bands; b->first != kConfigEnd; ++b) {
        if (b->first < 0 || b->end > analyzer_->BinCount() || b->end <= b->first || b->width < 1) {
            return false;
        }
        for (int k = b->first; k < b->end; k += b->width) {
            groups_.push_back({k, std::min(b->width, b->end - k)});
        }
    }
    groupsPerChannel_ = static_cast<int>(groups_.size());
    recordsPerChannel_ = (groupsPerChannel_ + kRecordBatch - 1) / kRecordBatch * kRecordBatch;
    return true;
}

bool OscillatorBank::BuildSubHops(int subHops) {
    const int m = analyzer_->HopLength();
    subHops_ = subHops < 2 ? 1 : subHops;
    if (subHops_ > m) {
        return false;
    }
    subHopLength_.resize(subHops_);
    for (int h = 0; h < subHops_; ++h) {
        subHopLength_[h] = (m * (h + 1)) / subHops_ - (m * h) / subHops_;
    }
    return true;
}

void OscillatorBank::BuildLaneLayout() {
    widest_ = 0;
    for (const Group& g : groups_) {
        widest_ = std::max(widest_, g.width);
    }
    // A lane per record: the measurement fills every record, the padding with zeros.
    lanes_ = recordsPerChannel_;
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    const ComplexBin* hop_rotation = analyzer_->HopRotation();
    laneHopRotation_.assign(2 * rows, 0.0f);
    laneRuns_.clear();
    for (int i = 0; i < groupsPerChannel_; ++i) {
        const Group& g = groups_[i];
        for (int b = 0; b < g.width; ++b) {
            const size_t at = static_cast<size_t>(b) * lanes_ + i;
            laneHopRotation_[at] = hop_rotation[g.bin + b].re;
            laneHopRotation_[rows + at] = hop_rotation[g.bin + b].im;
        }
        LaneRun* last = laneRuns_.empty() ? nullptr : &laneRuns_.back();
        if (last && last->width == g.width && last->firstBin + last->groups * g.width == g.bin) {
            ++last->groups;
        } else {
            laneRuns_.push_back({g.bin, i, 1, g.width});
        }
    }
    rowSpan_.assign(2 * static_cast<size_t>(widest_), 0);
    for (int b = 0; b < widest_; ++b) {
        int begin = lanes_, end = 0;
        for (int i = 0; i < groupsPerChannel_; ++i) {
            if (groups_[i].width > b) {
                begin = std::min(begin, i);
                end = i + 1;
            }
        }
        rowSpan_[2 * b] = begin / kGroupBatch * kGroupBatch;
        rowSpan_[2 * b + 1] = (end + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
    }
}

void OscillatorBank::BuildCentroidWeights() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    laneCentroidWeight_.assign(2 * rows, 0.0f);
    for (int i = 0; i < groupsPerChannel_; ++i) {
        const Group& g = groups_[i];
        for (int b = 0; b < g.width; ++b) {
            const double theta = -(g.bin + b) * 2.0 * M_PI / frameSize_;
            laneCentroidWeight_[static_cast<size_t>(b) * lanes_ + i] =
                static_cast<float>(std::cos(theta));
            laneCentroidWeight_[rows + static_cast<size_t>(b) * lanes_ + i] =
                static_cast<float>(std::sin(theta));
        }
    }
}

void OscillatorBank::BuildSubHopWeights() {
    // At the end c_a of sub-hop a (counted from the previous frame's centre) the
    // current frame's window is sin(pi c_a / 2m) and the previous one's is
    // cos(pi c_a / 2m); weighting each frame by its own window again makes the
    // weights sin^2 + cos^2 = 1, so a steady sinusoid keeps its amplitude.
    const int m = analyzer_->HopLength();
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    const float* w = analyzer_->SynthesisWindow().Table();
    subHopCurrentWeight_.resize(subHops_);
    subHopLambda_.resize(subHops_);
    laneRotation_.assign(static_cast<size_t>(subHops_) * 2 * rows, 0.0f);
    int end = 0;
    for (int a = 0; a < subHops_; ++a) {
        end += subHopLength_[a];
        subHopCurrentWeight_[a] = w[end];
        subHopLambda_[a] = end < m ? w[m + end] / w[end] : 0.0f;
        // Moves each bin's phase reference from the current frame's centre back
        // to the end of the sub-hop.
        float* rotation_re = laneRotation_.data() + static_cast<size_t>(a) * 2 * rows;
        float* rotation_im = rotation_re + rows;
        for (int i = 0; i < groupsPerChannel_; ++i) {
            const Group& g = groups_[i];
            for (int b = 0; b < g.width; ++b) {
                const double theta =
                    static_cast<double>((g.bin + b) * (m - end)) * 2.0 * M_PI / frameSize_;
                rotation_re[static_cast<size_t>(b) * lanes_ + i] =
                    static_cast<float>(std::cos(theta));
                rotation_im[static_cast<size_t>(b) * lanes_ + i] =
                    static_cast<float>(std::sin(theta));
            }
        }
    }
}

void OscillatorBank::AllocateBuffers() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    laneSpectrum_.assign(static_cast<size_t>(channels_) * kLaneBlocks * rows, 0.0f);
    queue_.assign(static_cast<size_t>(capacity_) * channels_, 0);
    narrowSums_.assign(static_cast<size_t>(capacity_) + kOscillatorBatch, 0);
    states_.Resize(static_cast<size_t>(recordsPerChannel_) * channels_);
    // The lanes past the groups measure zeros, so their records stay silent.
    const size_t measured = static_cast<size_t>(channels_) * subHops_ * lanes_;
    measuredRe_.resize(static_cast<size_t>(subHops_) * lanes_);
    measuredIm_.resize(static_cast<size_t>(subHops_) * lanes_);
    measuredAmplitude_.resize(measured);
    measuredPhase_.resize(measured);
    for (std::vector<float>* lane :
         {&previousCentroidRe_, &previousCentroidIm_, &centroidRe_, &centroidIm_}) {
        lane->resize(lanes_);
    }
    centroidPhase_.resize(lanes_);
    runPhase_.resize(recordsPerChannel_);
    runIncrement_.resize(recordsPerChannel_);
    for (std::vector<int>* run : {&runStep_, &runLastStep_, &runFirstSteps_}) {
        run->resize(recordsPerChannel_);
    }
    for (std::vector<uint64_t>* bits : {&runNarrow_, &runWide_, &runTogether_}) {
        bits->resize((recordsPerChannel_ + 63) / 64);
    }
}

void OscillatorBank::Reset() {
    queued_ = 0;
    firstFrame_ = 1;
    firstSubHop_ = 1;
}

void OscillatorBank::StartFromPreviousFrame() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    const float* weight_re = laneCentroidWeight_.data();
    const float* weight_im = weight_re + rows;
    for (int c = 0; c < channels_; ++c) {
        // The lanes hold the previous frame as their X.
        const float* y_re = laneSpectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows;
        const float* y_im = y_re + rows;
        const float* magnitude = y_re + 4 * rows;
        const size_t first = static_cast<size_t>(c) * recordsPerChannel_;
        for (int i = 0; i < groupsPerChannel_; ++i) {
            float sr = 0.0f, si = 0.0f, cr = 0.0f, ci = 0.0f;
            for (int b = 0; b < groups_[i].width; ++b) {
                const size_t at = static_cast<size_t>(b) * lanes_ + i;
                sr += y_re[at];
                si += y_im[at];
                cr += magnitude[at] * weight_re[at];
                ci += magnitude[at] * weight_im[at];
            }
            const size_t s = first + i;
            states_.targetAmplitude[s] = AmplitudeQ16(std::sqrt(sr * sr + si * si));
            states_.measuredPhase[s] = Phase24(Atan2(si, sr));
            states_.centroidRe[s] = cr;
            states_.centroidIm[s] = ci;
            // A sub-hop of no output frames leaves silent groups unsynthesised, so
            // their oscillators are not marked for a restart there; without this,
            // one that starts later would run on from the previous signal's phase.
            states_.oscillatorPhase[s] = kRestartPhase;
        }
    }
}

void OscillatorBank::UpdateCentreFrequencies() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    for (int c = 0; c < channels_; ++c) {
        const size_t first = static_cast<size_t>(c) * recordsPerChannel_;
        std::copy_n(states_.centroidRe.data() + first, groupsPerChannel_,
                    previousCentroidRe_.data());
        std::copy_n(states_.centroidIm.data() + first, groupsPerChannel_,
                    previousCentroidIm_.data());
        // The centroid of this frame and the last, as an angle: the phase advance
        // per frame of a sinusoid at the group's weighted mean bin.
        kernels_->measureCentroids(
            {laneSpectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows + 4 * rows,
             laneCentroidWeight_.data(), rowSpan_.data(), widest_, lanes_},
            {previousCentroidRe_.data(), previousCentroidIm_.data(), centroidRe_.data(),
             centroidIm_.data(), centroidPhase_.data()});
        std::copy_n(centroidPhase_.data(), groupsPerChannel_,
                    states_.centreFrequency.data() + first);
        std::copy_n(centroidRe_.data(), groupsPerChannel_, states_.centroidRe.data() + first);
        std::copy_n(centroidIm_.data(), groupsPerChannel_, states_.centroidIm.data() + first);
    }
}

bool OscillatorBank::Render(const TimeMap& map, int frames, int* queued) {
    if (firstFrame_) {
        SpreadSpectra(true);
        StartFromPreviousFrame();
        firstFrame_ = 0;
    }
    // Every frame passes through the lanes, where it becomes the next one's Y'.
    SpreadSpectra(false);
    if (frames == 0 && queued_ == 0) {
        *queued = 0;
        return false;
    }
    UpdateCentreFrequencies();
    Measure();
    int start = 0;
    for (int a = 0; a < subHops_; ++a) {
        const int length = std::min(subHopLength_[a], frames - start);
        if (length < 1) {
            break;
        }
        const int out_frames = map.At(start + length) - map.At(start);
        if (queued_ + out_frames >= capacity_) {
            // What is queued stays readable: reporting none would leave the queue
            // full for good, and every later hop would fail the same way.
            *queued = queued_;
            return false;
        }
        for (int c = 0; c < channels_; ++c) {
            Update(a, c);
            Synthesize(c, out_frames);
        }
        queued_ += out_frames;
        firstSubHop_ = 0;
        start += subHopLength_[a];
    }
    *queued = queued_;
    return true;
}

void OscillatorBank::SpreadSpectra(bool previous) {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    for (int c = 0; c < channels_; ++c) {
        kernels_->spreadLanes(
            {previous ? analyzer_->PreviousTransform(c) : analyzer_->CurrentTransform(c),
             analyzer_->BinCount(), laneRuns_.data(), static_cast<int>(laneRuns_.size()),
             laneHopRotation_.data(), rowSpan_.data(), widest_, lanes_},
            laneSpectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows);
    }
}

void OscillatorBank::Measure() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    // Each group's band-limited signal at the end of every sub-hop, as the overlap
    // of the current frame and the previous one advanced by a hop, and its
    // amplitude and phase.
    for (int c = 0; c < channels_; ++c) {
        const size_t measured = static_cast<size_t>(c) * subHops_ * lanes_;
        kernels_->measureLanes(
            {laneSpectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows,
             laneRotation_.data(), rowSpan_.data(), subHopLambda_.data(),
             subHopCurrentWeight_.data(), widest_, lanes_, subHops_},
            {measuredRe_.data(), measuredIm_.data(), measuredAmplitude_.data() + measured,
             measuredPhase_.data() + measured});
    }
}

void OscillatorBank::Update(int subHop, int channel) {
    const size_t measured = (static_cast<size_t>(channel) * subHops_ + subHop) * lanes_;
    // The full sub-hop length even for a short last block: the phases were
    // measured at points this far apart.
    kernels_->updateGroups({measuredAmplitude_.data() + measured, measuredPhase_.data() + measured,
                            recordsPerChannel_, subHopLength_[subHop], firstSubHop_},
                           states_.Channel(static_cast<size_t>(channel) * recordsPerChannel_));
}

void OscillatorBank::Synthesize(int channel, int frames) {
    if (frames == 0) {
        return;
    }
    const GroupFields s = states_.Channel(static_cast<size_t>(channel) * recordsPerChannel_);
    const OscillatorRuns runs = {runPhase_.data(),    runIncrement_.data(),  runStep_.data(),
                                 runLastStep_.data(), runFirstSteps_.data(), runNarrow_.data(),
                                 runWide_.data()};
    const int64_t narrow_peaks = kernels_->prepareOscillators(recordsPerChannel_, frames, s, runs);
    const OscillatorFields oscillators = {runs.phase, runs.increment, s.startAmplitude,
                                          runs.step,  runs.lastStep,  runs.firstSteps};
    const int words = static_cast<int>(runNarrow_.size());
    int64_t* const out = queue_.data() + static_cast<size_t>(channel) * capacity_ + queued_;

    // Oscillators are summed in 32 bits, which halves the memory traffic and lets
    // the vector path multiply eight frames at once, as long as their peak
    // amplitudes stay within the budget that keeps those sums exact; each such run
    // of sums then moves to the 64-bit queue. Integer sums do not depend on their
    // order, so the queue gets exactly what summing there directly would give.
    int32_t* const narrow = narrowSums_.data();
    bool first_run = true;
    auto add_narrow = [&](const uint64_t* which) {
        std::fill_n(narrow, frames, 0);
        kernels_->addNarrowOscillators(narrow, oscillators, which, words, frames);
        if (first_run) {
            std::copy_n(narrow, frames, out);
        } else {
            for (int j = 0; j < frames; ++j) {
                out[j] += narrow[j];
            }
        }
        first_run = false;
    };
    if (narrow_peaks <= kNarrowSumAmplitude) {
        add_narrow(runs.narrow);
    } else {
        // Rare (loud input): runs of the groups in order, each within the budget.
        uint64_t* const together = runTogether_.data();
        std::fill_n(together, words, 0);
        int64_t budget = kNarrowSumAmplitude;
        ForEachSetBit(runs.narrow, words, [&](int i) {
            // The ramp runs between its ends, so they bound every frame's
            // amplitude; amplitudes are never negative.
            const int peak = std::max(s.startAmplitude[i], s.targetAmplitude[i]);
            if (peak > budget) {
                add_narrow(together);
                std::fill_n(together, words, 0);
                budget = kNarrowSumAmplitude;
            }
            together[i / 64] |= uint64_t{1} << (i % 64);
            budget -= peak;
        });
        add_narrow(together);
    }
    ForEachSetBit(runs.wide, words, [&](int i) { AddOscillator(out, oscillators.Run(i), frames); });
}

void OscillatorBank::Take(int64_t* const* out, int count, bool* first) {
    for (int c = 0; c < channels_; ++c) {
        int64_t* row = queue_.data() + static_cast<size_t>(c) * capacity_;
        if (*first) {
            std::copy_n(row, count, out[c]);
        } else {
            for (int j = 0; j < count; ++j) {
                out[c][j] += row[j];
            }
        }
        std::memmove(row, row + count, static_cast<size_t>(queued_ - count) * sizeof(int64_t));
    }
    queued_ -= count;
    *first = false;
}

}  // namespace murmova
