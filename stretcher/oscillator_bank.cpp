#include "stretcher/oscillator_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "stretcher/phase24.h"
#include "stretcher/stretch_core.h"
#include "stretcher/stretch_tables.h"
#include "stretcher/time_map.h"

namespace murmova {

namespace {

constexpr float kPi = 3.1415927f;
// Frequencies between this and pi radians per frame fade out (kNyquistFadeScale).
constexpr float kNyquistFadeStart = 3.12f;
// Q16 amplitude at or below which a group counts as silent (about -80.8 dBFS).
constexpr int kSilenceAmplitude = 6;
// Larger amplitudes saturate the output on their own; the cap keeps the float to
// integer conversion and the ramp arithmetic defined for any input.
constexpr int kMaxAmplitude = 1 << 24;

// A Q16 amplitude from a linear magnitude, rounded, capped at kMaxAmplitude.
// Branch-free; NaN gives 0.
int AmplitudeQ16(float magnitude) {
    float q16 = magnitude * 65536.0f + 0.5f;
    q16 = q16 > 0.0f ? q16 : 0.0f;
    q16 = q16 < static_cast<float>(kMaxAmplitude) ? q16 : static_cast<float>(kMaxAmplitude);
    return static_cast<int>(q16);
}

}  // namespace

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, int n) {
    const int64_t diff = to - from;
    const int64_t step = diff / n;
    const int64_t last_step = diff >= 0 ? step + 1 : step - 1;
    const int64_t first = diff >= 0 ? n * last_step - diff : diff - n * last_step;
    return {step, last_step, static_cast<int>(std::clamp<int64_t>(first, 0, n))};
}

bool OscillatorBank::Create(const StretchCore* core, const BankConfig& config, int channels,
                            int maxRatio) {
    core_ = core;
    analyzer_ = &core->analyzer();
    const int m = analyzer_->hop_length();
    const int n = analyzer_->frame_size();
    const BandSpec* bands = config.bands;
    if (!bands || bands->first == kConfigEnd || channels < 1 || maxRatio < 1) {
        return false;
    }
    const int64_t capacity = static_cast<int64_t>(m) * maxRatio + 16;
    if (capacity * channels > std::numeric_limits<int>::max()) {
        return false;
    }
    try {
        groups_.clear();
        int position = 0;
        for (const BandSpec* b = bands; b->first != kConfigEnd; ++b) {
            if (b->first < 0 || b->end > analyzer_->bin_count() || b->end <= b->first ||
                b->width < 1) {
                return false;
            }
            for (int k = b->first; k < b->end; k += b->width) {
                groups_.push_back({k, position + (k - b->first), std::min(b->width, b->end - k)});
            }
            position += b->end - b->first;
        }
        groups_per_channel_ = static_cast<int>(groups_.size());
        bins_per_channel_ = position;
        frame_size_ = n;
        channels_ = channels;

        sub_hops_ = config.subHops < 2 ? 1 : config.subHops;
        if (sub_hops_ > m) {
            return false;
        }
        sub_hop_length_.resize(sub_hops_);
        for (int h = 0; h < sub_hops_; ++h) {
            sub_hop_length_[h] = (m * (h + 1)) / sub_hops_ - (m * h) / sub_hops_;
        }

        centroid_weight_.resize(bins_per_channel_);
        for (const Group& g : groups_) {
            for (int b = 0; b < g.width; ++b) {
                const double theta = -(g.bin + b) * 2.0 * M_PI / n;
                centroid_weight_[g.position + b] = {static_cast<float>(std::cos(theta)),
                                                    static_cast<float>(std::sin(theta))};
            }
        }

        // At the end c_a of sub-hop a (counted from the previous frame's centre) the
        // current frame's window is sin(pi c_a / 2m) and the previous one's is
        // cos(pi c_a / 2m); weighting each frame by its own window again makes the
        // weights sin^2 + cos^2 = 1, so a steady sinusoid keeps its amplitude.
        const float* w = analyzer_->synthesis_window().table();
        sub_hop_weight_.resize(sub_hops_);
        sub_hop_rotation_.resize(static_cast<size_t>(sub_hops_) * bins_per_channel_);
        int end = 0;
        for (int a = 0; a < sub_hops_; ++a) {
            end += sub_hop_length_[a];
            sub_hop_weight_[a] = {w[end], end < m ? w[m + end] / w[end] : 0.0f};
            // Moves each bin's phase reference from the current frame's centre back
            // to the end of the sub-hop.
            ComplexBin* rotation =
                sub_hop_rotation_.data() + static_cast<size_t>(a) * bins_per_channel_;
            for (const Group& g : groups_) {
                for (int b = 0; b < g.width; ++b) {
                    const double theta =
                        static_cast<double>((g.bin + b) * (m - end)) * 2.0 * M_PI / n;
                    rotation[g.position + b] = {static_cast<float>(std::cos(theta)),
                                                static_cast<float>(std::sin(theta))};
                }
            }
        }

        capacity_ = static_cast<int>(capacity);
        queue_.assign(static_cast<size_t>(capacity_) * channels, 0);
        states_.resize(static_cast<size_t>(groups_per_channel_) * channels);
        measured_re_.resize(groups_per_channel_);
        measured_im_.resize(groups_per_channel_);
        measured_amplitude_.resize(groups_per_channel_);
        measured_phase_.resize(groups_per_channel_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Reset();
    return true;
}

void OscillatorBank::Reset() {
    queued_ = 0;
    first_frame_ = 1;
    first_sub_hop_ = 1;
}

void OscillatorBank::StartFromPreviousFrame() {
    for (int c = 0; c < channels_; ++c) {
        const ComplexBin* y = analyzer_->previous(c);
        const float* magnitude = analyzer_->previous_magnitudes(c);
        GroupState* states = states_.data() + static_cast<size_t>(c) * groups_per_channel_;
        for (int i = 0; i < groups_per_channel_; ++i) {
            const Group& g = groups_[i];
            float sr = 0.0f, si = 0.0f, cr = 0.0f, ci = 0.0f;
            for (int b = 0; b < g.width; ++b) {
                const int k = g.bin + b;
                const ComplexBin& weight = centroid_weight_[g.position + b];
                sr += y[k].re;
                si += y[k].im;
                cr += magnitude[k] * weight.re;
                ci += magnitude[k] * weight.im;
            }
            GroupState& s = states[i];
            s.targetAmplitude = AmplitudeQ16(std::sqrt(sr * sr + si * si));
            s.measuredPhase = Phase24(Atan2(si, sr));
            s.centroidRe = cr;
            s.centroidIm = ci;
        }
    }
}

void OscillatorBank::UpdateCentreFrequencies() {
    for (int c = 0; c < channels_; ++c) {
        const float* magnitude = analyzer_->current_magnitudes(c);
        GroupState* states = states_.data() + static_cast<size_t>(c) * groups_per_channel_;
        for (int i = 0; i < groups_per_channel_; ++i) {
            const Group& g = groups_[i];
            float cr = 0.0f, ci = 0.0f;
            for (int b = 0; b < g.width; ++b) {
                const ComplexBin& weight = centroid_weight_[g.position + b];
                cr += magnitude[g.bin + b] * weight.re;
                ci += magnitude[g.bin + b] * weight.im;
            }
            // The centroid of this frame and the last, as an angle: the phase
            // advance per frame of a sinusoid at the group's weighted mean bin.
            GroupState& s = states[i];
            s.centreFrequency = Phase24(Atan2(ci + s.centroidIm, cr + s.centroidRe));
            s.centroidRe = cr;
            s.centroidIm = ci;
        }
    }
}

bool OscillatorBank::Render(int frames, int* queued) {
    if (first_frame_) {
        StartFromPreviousFrame();
        first_frame_ = 0;
    }
    if (frames == 0 && queued_ == 0) {
        *queued = 0;
        return false;
    }
    UpdateCentreFrequencies();
    const TimeMap& map = core_->time_map();
    int start = 0;
    for (int a = 0; a < sub_hops_; ++a) {
        const int length = std::min(sub_hop_length_[a], frames - start);
        if (length < 1) {
            break;
        }
        const int out_frames = map.at(start + length) - map.at(start);
        if (queued_ + out_frames >= capacity_) {
            *queued = 0;
            return false;
        }
        for (int c = 0; c < channels_; ++c) {
            Measure(a, c);
            Synthesize(c, out_frames);
        }
        queued_ += out_frames;
        first_sub_hop_ = 0;
        start += sub_hop_length_[a];
    }
    *queued = queued_;
    return true;
}

void OscillatorBank::Measure(int subHop, int channel) {
    const ComplexBin* x = analyzer_->current(channel);
    const ComplexBin* y = analyzer_->advanced_previous(channel);
    const ComplexBin* rotation =
        sub_hop_rotation_.data() + static_cast<size_t>(subHop) * bins_per_channel_;
    const float weight = sub_hop_weight_[subHop].current;
    const float lambda = sub_hop_weight_[subHop].lambda;
    const int count = groups_per_channel_;

    // Each group's band-limited signal at the end of the sub-hop, as the overlap
    // of the current frame and the previous one advanced by a hop.
    for (int i = 0; i < count; ++i) {
        const Group& g = groups_[i];
        float zr = 0.0f, zi = 0.0f;
        for (int b = 0; b < g.width; ++b) {
            const int k = g.bin + b;
            const ComplexBin& r = rotation[g.position + b];
            const float ur = x[k].re + lambda * y[k].re;
            const float ui = x[k].im + lambda * y[k].im;
            zr += r.re * ur - r.im * ui;
            zi += r.re * ui + r.im * ur;
        }
        measured_re_[i] = zr;
        measured_im_[i] = zi;
    }
    // Amplitudes and phases in a loop of their own, free of branches, so that it
    // vectorises.
    for (int i = 0; i < count; ++i) {
        const float zr = measured_re_[i];
        const float zi = measured_im_[i];
        measured_amplitude_[i] = AmplitudeQ16(weight * std::sqrt(zr * zr + zi * zi));
        measured_phase_[i] = Phase24(Atan2(zi, zr));
    }

    // The full sub-hop length even for a short last block: the phases were
    // measured at points this far apart.
    const int spacing = sub_hop_length_[subHop];
    GroupState* states = states_.data() + static_cast<size_t>(channel) * count;
    for (int i = 0; i < count; ++i) {
        const int amplitude = measured_amplitude_[i];
        const int phase = measured_phase_[i];
        GroupState& s = states[i];
        const int previous_amplitude = s.targetAmplitude;
        if (previous_amplitude > kSilenceAmplitude || amplitude > kSilenceAmplitude) {
            // Unwrap the phase advance around the one the centre frequency predicts;
            // the remainder corrects the frequency so that the oscillator lands on
            // the measured phase one spacing later. Wrapping 32-bit arithmetic.
            const int expected = s.measuredPhase;
            const uint32_t miss =
                (static_cast<uint32_t>(expected) +
                 static_cast<uint32_t>(spacing) * static_cast<uint32_t>(s.centreFrequency) -
                 static_cast<uint32_t>(phase)) &
                0xFFFFFF;
            const int deviation =
                miss > 0x800000 ? static_cast<int>(miss) - 0x1000000 : static_cast<int>(miss);
            s.frequency = s.centreFrequency - deviation / spacing;
            s.startAmplitude = previous_amplitude;
            s.targetAmplitude = amplitude;
            s.measuredPhase = phase;
            if (first_sub_hop_ || s.oscillatorPhase == kRestartPhase) {
                s.oscillatorPhase = expected;
            }
        } else {
            s.startAmplitude = 0;
            s.targetAmplitude = amplitude;
            s.measuredPhase = phase;
            s.frequency = kSilentFrequency;
        }
    }
}

void OscillatorBank::Synthesize(int channel, int frames) {
    if (frames == 0) {
        return;
    }
    int64_t* out = queue_.data() + static_cast<size_t>(channel) * capacity_ + queued_;
    std::fill_n(out, frames, 0);
    GroupState* states = states_.data() + static_cast<size_t>(channel) * groups_per_channel_;

    for (int i = 0; i < groups_per_channel_; ++i) {
        GroupState& s = states[i];
        if (s.frequency == kSilentFrequency) {
            s.oscillatorPhase = kRestartPhase;
            continue;
        }
        const float omega = static_cast<float>(s.frequency) * kRadiansPerPhase24;
        if (omega < -kPi) {
            s.startAmplitude = 0;
            s.frequency = kSilentFrequency;
            s.oscillatorPhase = kRestartPhase;
            continue;
        }
        if (omega < -kNyquistFadeStart) {
            const float fade = (omega + kPi) * kNyquistFadeScale;
            s.startAmplitude = static_cast<int>(static_cast<float>(s.startAmplitude) * fade);
            s.targetAmplitude = static_cast<int>(static_cast<float>(s.targetAmplitude) * fade);
        }
        const AmplitudeRamp ramp = AmplitudeRamp::Make(s.startAmplitude, s.targetAmplitude, frames);
        // 32-bit phase accumulator: one turn is 2^32, the table index its top bits.
        uint32_t phase = static_cast<uint32_t>(s.oscillatorPhase) << 8;
        const uint32_t increment = static_cast<uint32_t>(s.frequency) << 8;
        int64_t amplitude = s.startAmplitude;  // Q16, within [start, target]
        int64_t* frame = out;
        int64_t* const ramp_turn = out + ramp.firstSteps;
        int64_t* const end = out + frames;
        for (; frame < ramp_turn; ++frame) {
            *frame += amplitude * kCosTable[phase >> kCosTableShift];
            phase += increment;
            amplitude += ramp.step;
        }
        for (; frame < end; ++frame) {
            *frame += amplitude * kCosTable[phase >> kCosTableShift];
            phase += increment;
            amplitude += ramp.lastStep;
        }
        s.oscillatorPhase = static_cast<int>((phase >> 8) & 0xFFFFFF);
    }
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
