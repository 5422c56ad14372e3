#pragma once

#include <cstdint>
#include <vector>

#include "stretcher/rate_config.h"
#include "stretcher/spectrum_analyzer.h"

namespace murmova {

class StretchCore;

// Units: amplitudes are Q16 (65536 = full scale); phases and frequencies are in
// 1/2^24 turn ("24-bit phase"), frequencies per frame. With the positive-exponent
// analysis a sinusoid's phase decreases with time, so sounding frequencies are
// negative.
inline constexpr int kSilentFrequency = -1;
inline constexpr int kRestartPhase = -1;

// One group of adjacent bins of one channel, followed as a single sinusoid.
struct GroupState {
    int startAmplitude;   // Q16, at the start of the current ramp
    int targetAmplitude;  // Q16, at the latest measurement point
    int measuredPhase;    // 24-bit phase at the latest measurement point
    int frequency;        // 24-bit phase per output frame; kSilentFrequency when silent
    int centreFrequency;  // expected increment per frame from the magnitude centroid
    int oscillatorPhase;  // 24-bit; kRestartPhase: take the measured phase when sounding
    float centroidRe;     // this frame's magnitude-weighted centroid sums, kept for the
    float centroidIm;     // next hop's centre frequency
};

// The amplitude steps of a linear ramp over n frames from `from` to `to` that lands
// exactly on `to`: the first `firstSteps` frames step by `step`, the others by
// `lastStep` (= step +- 1). Frame j plays from + the steps of the frames before it.
struct AmplitudeRamp {
    int64_t step;
    int64_t lastStep;
    int firstSteps;

    static AmplitudeRamp Make(int64_t from, int64_t to, int n);
};

// The synthesis stage for one BankConfig: cuts the spectrum into groups, measures
// each group's amplitude and phase at the end of every sub-hop (from the overlap of
// the previous and current frames), derives its frequency from the phase advance,
// and renders it with an integer oscillator reading kCosTable for as many output
// frames as the time map gives that sub-hop. Output queues hold 64-bit sums
// (Q16 amplitude times Q14 cosine), so any mix of groups can be saturated when read
// instead of wrapping.
//
// Owned by one StretchCore and called on its thread only. Create allocates; Reset,
// Render and Take allocate nothing.
class OscillatorBank {
  public:
    OscillatorBank() = default;
    OscillatorBank(const OscillatorBank&) = delete;
    OscillatorBank& operator=(const OscillatorBank&) = delete;

    // The core must already hold its analyzer and time map and outlive the bank.
    // False without bands or when an allocation fails.
    bool Create(const StretchCore* core, const BankConfig& config, int channels, int maxRatio);
    void Reset();
    // Renders the time map's last block (`frames` = its length) onto the queue and
    // reports the queued frame count in *queued. False, with *queued = 0, when the
    // queue would fill to its capacity (the sub-hops rendered before stay queued) or
    // when there is neither a block nor queued output.
    bool Render(int frames, int* queued);
    // Moves `count` queued frames per channel to out[channel], copying when *first
    // is true and adding otherwise, then clears *first. count <= queued().
    void Take(int64_t* const* out, int count, bool* first);

    int queued() const { return queued_; }
    int capacity() const { return capacity_; }
    int sub_hops() const { return sub_hops_; }
    int groups_per_channel() const { return groups_per_channel_; }
    // Input frames in sub-hop a; they add up to the hop length.
    int sub_hop_length(int a) const { return sub_hop_length_[a]; }
    // Weight of the current frame at the end of sub-hop a, and the previous frame's
    // weight relative to it.
    float sub_hop_weight(int a) const { return sub_hop_weight_[a].current; }
    float sub_hop_lambda(int a) const { return sub_hop_weight_[a].lambda; }

  private:
    struct Group {
        int bin;       // first spectrum bin
        int position;  // index of that bin in the band-ordered weight tables
        int width;     // bins in the group
    };
    struct SubHopWeight {
        float current;  // O_a = sin(pi c_a / 2m)
        float lambda;   // cos(pi c_a / 2m) / O_a; 0 at the frame centre
    };

    void StartFromPreviousFrame();
    void UpdateCentreFrequencies();
    void Measure(int subHop, int channel);
    void Synthesize(int channel, int frames);

    const StretchCore* core_ = nullptr;
    const SpectrumAnalyzer* analyzer_ = nullptr;
    int sub_hops_ = 0;
    std::vector<int> sub_hop_length_;
    int first_frame_ = 1;    // initialise the groups from the previous frame
    int first_sub_hop_ = 1;  // oscillators start from the measured phases
    int channels_ = 0;
    std::vector<Group> groups_;  // one channel's groups in band order
    int groups_per_channel_ = 0;
    std::vector<GroupState> states_;  // channel 0's groups first
    int bins_per_channel_ = 0;
    int frame_size_ = 0;
    std::vector<ComplexBin> centroid_weight_;  // e^(-i 2 pi k / N) per band bin
    std::vector<SubHopWeight> sub_hop_weight_;
    std::vector<ComplexBin>
        sub_hop_rotation_;  // per sub-hop and band bin: e^(i 2 pi k (m - c_a) / N)
    // Scratch of Measure, one entry per group: the group's signal, its Q16
    // amplitude and 24-bit phase.
    std::vector<float> measured_re_;
    std::vector<float> measured_im_;
    std::vector<int> measured_amplitude_;
    std::vector<int> measured_phase_;
    std::vector<int64_t> queue_;  // capacity_ frames per channel
    int capacity_ = 0;
    int queued_ = 0;
};

}  // namespace murmova
