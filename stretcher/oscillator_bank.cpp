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

// Blocks of lane_spectrum_ per channel: X re, X im, Y' re, Y' im, |X|.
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
    frame_size_ = analyzer_->FrameSize();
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
    groups_per_channel_ = static_cast<int>(groups_.size());
    records_per_channel_ = (groups_per_channel_ + kRecordBatch - 1) / kRecordBatch * kRecordBatch;
    return true;
}

bool OscillatorBank::BuildSubHops(int subHops) {
    const int m = analyzer_->HopLength();
    sub_hops_ = subHops < 2 ? 1 : subHops;
    if (sub_hops_ > m) {
        return false;
    }
    sub_hop_length_.resize(sub_hops_);
    for (int h = 0; h < sub_hops_; ++h) {
        sub_hop_length_[h] = (m * (h + 1)) / sub_hops_ - (m * h) / sub_hops_;
    }
    return true;
}

void OscillatorBank::BuildLaneLayout() {
    widest_ = 0;
    for (const Group& g : groups_) {
        widest_ = std::max(widest_, g.width);
    }
    // A lane per record: the measurement fills every record, the padding with zeros.
    lanes_ = records_per_channel_;
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    const ComplexBin* hop_rotation = analyzer_->HopRotation();
    lane_hop_rotation_.assign(2 * rows, 0.0f);
    lane_runs_.clear();
    for (int i = 0; i < groups_per_channel_; ++i) {
        const Group& g = groups_[i];
        for (int b = 0; b < g.width; ++b) {
            const size_t at = static_cast<size_t>(b) * lanes_ + i;
            lane_hop_rotation_[at] = hop_rotation[g.bin + b].re;
            lane_hop_rotation_[rows + at] = hop_rotation[g.bin + b].im;
        }
        LaneRun* last = lane_runs_.empty() ? nullptr : &lane_runs_.back();
        if (last && last->width == g.width && last->firstBin + last->groups * g.width == g.bin) {
            ++last->groups;
        } else {
            lane_runs_.push_back({g.bin, i, 1, g.width});
        }
    }
    row_span_.assign(2 * static_cast<size_t>(widest_), 0);
    for (int b = 0; b < widest_; ++b) {
        int begin = lanes_, end = 0;
        for (int i = 0; i < groups_per_channel_; ++i) {
            if (groups_[i].width > b) {
                begin = std::min(begin, i);
                end = i + 1;
            }
        }
        row_span_[2 * b] = begin / kGroupBatch * kGroupBatch;
        row_span_[2 * b + 1] = (end + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
    }
}

void OscillatorBank::BuildCentroidWeights() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    lane_centroid_weight_.assign(2 * rows, 0.0f);
    for (int i = 0; i < groups_per_channel_; ++i) {
        const Group& g = groups_[i];
        for (int b = 0; b < g.width; ++b) {
            const double theta = -(g.bin + b) * 2.0 * M_PI / frame_size_;
            lane_centroid_weight_[static_cast<size_t>(b) * lanes_ + i] =
                static_cast<float>(std::cos(theta));
            lane_centroid_weight_[rows + static_cast<size_t>(b) * lanes_ + i] =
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
    sub_hop_current_weight_.resize(sub_hops_);
    sub_hop_lambda_.resize(sub_hops_);
    lane_rotation_.assign(static_cast<size_t>(sub_hops_) * 2 * rows, 0.0f);
    int end = 0;
    for (int a = 0; a < sub_hops_; ++a) {
        end += sub_hop_length_[a];
        sub_hop_current_weight_[a] = w[end];
        sub_hop_lambda_[a] = end < m ? w[m + end] / w[end] : 0.0f;
        // Moves each bin's phase reference from the current frame's centre back
        // to the end of the sub-hop.
        float* rotation_re = lane_rotation_.data() + static_cast<size_t>(a) * 2 * rows;
        float* rotation_im = rotation_re + rows;
        for (int i = 0; i < groups_per_channel_; ++i) {
            const Group& g = groups_[i];
            for (int b = 0; b < g.width; ++b) {
                const double theta =
                    static_cast<double>((g.bin + b) * (m - end)) * 2.0 * M_PI / frame_size_;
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
    lane_spectrum_.assign(static_cast<size_t>(channels_) * kLaneBlocks * rows, 0.0f);
    queue_.assign(static_cast<size_t>(capacity_) * channels_, 0);
    narrow_sums_.assign(static_cast<size_t>(capacity_) + kOscillatorBatch, 0);
    states_.Resize(static_cast<size_t>(records_per_channel_) * channels_);
    // The lanes past the groups measure zeros, so their records stay silent.
    const size_t measured = static_cast<size_t>(channels_) * sub_hops_ * lanes_;
    measured_re_.resize(static_cast<size_t>(sub_hops_) * lanes_);
    measured_im_.resize(static_cast<size_t>(sub_hops_) * lanes_);
    measured_amplitude_.resize(measured);
    measured_phase_.resize(measured);
    for (std::vector<float>* lane :
         {&previous_centroid_re_, &previous_centroid_im_, &centroid_re_, &centroid_im_}) {
        lane->resize(lanes_);
    }
    centroid_phase_.resize(lanes_);
    run_phase_.resize(records_per_channel_);
    run_increment_.resize(records_per_channel_);
    for (std::vector<int>* run : {&run_step_, &run_last_step_, &run_first_steps_}) {
        run->resize(records_per_channel_);
    }
    for (std::vector<uint64_t>* bits : {&run_narrow_, &run_wide_, &run_together_}) {
        bits->resize((records_per_channel_ + 63) / 64);
    }
}

void OscillatorBank::Reset() {
    queued_ = 0;
    first_frame_ = 1;
    first_sub_hop_ = 1;
}

void OscillatorBank::StartFromPreviousFrame() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    const float* weight_re = lane_centroid_weight_.data();
    const float* weight_im = weight_re + rows;
    for (int c = 0; c < channels_; ++c) {
        // The lanes hold the previous frame as their X.
        const float* y_re = lane_spectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows;
        const float* y_im = y_re + rows;
        const float* magnitude = y_re + 4 * rows;
        const size_t first = static_cast<size_t>(c) * records_per_channel_;
        for (int i = 0; i < groups_per_channel_; ++i) {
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
        const size_t first = static_cast<size_t>(c) * records_per_channel_;
        std::copy_n(states_.centroidRe.data() + first, groups_per_channel_,
                    previous_centroid_re_.data());
        std::copy_n(states_.centroidIm.data() + first, groups_per_channel_,
                    previous_centroid_im_.data());
        // The centroid of this frame and the last, as an angle: the phase advance
        // per frame of a sinusoid at the group's weighted mean bin.
        kernels_->measureCentroids(
            {lane_spectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows + 4 * rows,
             lane_centroid_weight_.data(), row_span_.data(), widest_, lanes_},
            {previous_centroid_re_.data(), previous_centroid_im_.data(), centroid_re_.data(),
             centroid_im_.data(), centroid_phase_.data()});
        std::copy_n(centroid_phase_.data(), groups_per_channel_,
                    states_.centreFrequency.data() + first);
        std::copy_n(centroid_re_.data(), groups_per_channel_, states_.centroidRe.data() + first);
        std::copy_n(centroid_im_.data(), groups_per_channel_, states_.centroidIm.data() + first);
    }
}

bool OscillatorBank::Render(const TimeMap& map, int frames, int* queued) {
    if (first_frame_) {
        SpreadSpectra(true);
        StartFromPreviousFrame();
        first_frame_ = 0;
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
    for (int a = 0; a < sub_hops_; ++a) {
        const int length = std::min(sub_hop_length_[a], frames - start);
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
        first_sub_hop_ = 0;
        start += sub_hop_length_[a];
    }
    *queued = queued_;
    return true;
}

void OscillatorBank::SpreadSpectra(bool previous) {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    for (int c = 0; c < channels_; ++c) {
        kernels_->spreadLanes(
            {previous ? analyzer_->PreviousTransform(c) : analyzer_->CurrentTransform(c),
             analyzer_->BinCount(), lane_runs_.data(), static_cast<int>(lane_runs_.size()),
             lane_hop_rotation_.data(), row_span_.data(), widest_, lanes_},
            lane_spectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows);
    }
}

void OscillatorBank::Measure() {
    const size_t rows = static_cast<size_t>(widest_) * lanes_;
    // Each group's band-limited signal at the end of every sub-hop, as the overlap
    // of the current frame and the previous one advanced by a hop, and its
    // amplitude and phase.
    for (int c = 0; c < channels_; ++c) {
        const size_t measured = static_cast<size_t>(c) * sub_hops_ * lanes_;
        kernels_->measureLanes(
            {lane_spectrum_.data() + static_cast<size_t>(c) * kLaneBlocks * rows,
             lane_rotation_.data(), row_span_.data(), sub_hop_lambda_.data(),
             sub_hop_current_weight_.data(), widest_, lanes_, sub_hops_},
            {measured_re_.data(), measured_im_.data(), measured_amplitude_.data() + measured,
             measured_phase_.data() + measured});
    }
}

void OscillatorBank::Update(int subHop, int channel) {
    const size_t measured = (static_cast<size_t>(channel) * sub_hops_ + subHop) * lanes_;
    // The full sub-hop length even for a short last block: the phases were
    // measured at points this far apart.
    kernels_->updateGroups(
        {measured_amplitude_.data() + measured, measured_phase_.data() + measured,
         records_per_channel_, sub_hop_length_[subHop], first_sub_hop_},
        states_.Channel(static_cast<size_t>(channel) * records_per_channel_));
}

void OscillatorBank::Synthesize(int channel, int frames) {
    if (frames == 0) {
        return;
    }
    const GroupFields s = states_.Channel(static_cast<size_t>(channel) * records_per_channel_);
    const OscillatorRuns runs = {run_phase_.data(),     run_increment_.data(),   run_step_.data(),
                                 run_last_step_.data(), run_first_steps_.data(), run_narrow_.data(),
                                 run_wide_.data()};
    const int64_t narrow_peaks =
        kernels_->prepareOscillators(records_per_channel_, frames, s, runs);
    const OscillatorFields oscillators = {runs.phase, runs.increment, s.startAmplitude,
                                          runs.step,  runs.lastStep,  runs.firstSteps};
    const int words = static_cast<int>(run_narrow_.size());
    int64_t* const out = queue_.data() + static_cast<size_t>(channel) * capacity_ + queued_;

    // Oscillators are summed in 32 bits, which halves the memory traffic and lets
    // the vector path multiply eight frames at once, as long as their peak
    // amplitudes stay within the budget that keeps those sums exact; each such run
    // of sums then moves to the 64-bit queue. Integer sums do not depend on their
    // order, so the queue gets exactly what summing there directly would give.
    int32_t* const narrow = narrow_sums_.data();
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
        uint64_t* const together = run_together_.data();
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
