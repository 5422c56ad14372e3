#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stretcher/kernel_choice.h"
#include "stretcher/measure_kernel.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/rate_config.h"
#include "stretcher/spectrum_analyzer.h"
#include "stretcher/time_map.h"

namespace murmova {

// Units: amplitudes are Q16 (65536 = full scale); phases and frequencies are in
// 1/2^24 turn ("24-bit phase"), frequencies per frame. With the positive-exponent
// analysis a sinusoid's phase decreases with time, so sounding frequencies are
// negative.

// The records of the groups, each a run of adjacent bins of one channel followed
// as a single sinusoid: one array per field (channel 0's groups first), so that
// the update at every measurement point runs over many groups at once (group i's
// record, its GroupState, is entry i of every array).
struct GroupStates {
    std::vector<int> startAmplitude;   // Q16, at the start of the current ramp
    std::vector<int> targetAmplitude;  // Q16, at the latest measurement point
    std::vector<int> measuredPhase;    // 24-bit phase at the latest measurement point
    // 24-bit phase per output frame; kSilentFrequency when silent.
    std::vector<int> frequency;
    // Expected increment per frame from the magnitude centroid.
    std::vector<int> centreFrequency;
    // 24-bit; kRestartPhase: take the measured phase when sounding.
    std::vector<int> oscillatorPhase;
    // This frame's magnitude-weighted centroid sums, kept for the next hop's centre
    // frequency.
    std::vector<float> centroidRe;
    std::vector<float> centroidIm;

    void Resize(size_t count);
    // One channel's records, for the group update (measure_kernel.h).
    GroupFields Channel(size_t first);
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

    // Reads its frames from `analyzer`, which must be created already and outlive
    // the bank. False without bands or when an allocation fails.
    bool Create(const SpectrumAnalyzer& analyzer, const BankConfig& config, int channels,
                int maxRatio, const StretchKernels& kernels);
    void Reset();
    // Renders the analyzer's frame over the last block of `map` (`frames` = its
    // length) onto the queue and reports the queued frame count in *queued. False when the queue
    // would fill to its capacity (the sub-hops rendered before stay queued and counted in *queued,
    // the rest of the block is dropped) or when there is neither a block nor queued
    // output.
    bool Render(const TimeMap& map, int frames, int* queued);
    // Moves `count` queued frames per channel to out[channel], copying when *first
    // is true and adding otherwise, then clears *first. count <= Queued().
    void Take(int64_t* const* out, int count, bool* first);

    int Queued() const { return queued_; }
    int Capacity() const { return capacity_; }
    int SubHops() const { return subHops_; }
    int GroupsPerChannel() const { return groupsPerChannel_; }
    // Input frames in sub-hop a; they add up to the hop length.
    int SubHopLength(int a) const { return subHopLength_[a]; }
    // Weight of the current frame at the end of sub-hop a, and the previous frame's
    // weight relative to it.
    float SubHopCurrentWeight(int a) const { return subHopCurrentWeight_[a]; }
    float SubHopLambda(int a) const { return subHopLambda_[a]; }

  private:
    struct Group {
        int bin;    // first spectrum bin
        int width;  // bins in the group
    };

    // The tables of Create, in this order. False for bands or sub-hops that do not
    // fit the analyzer.
    bool BuildGroups(const BandSpec* bands);  // groups_ and the counts
    bool BuildSubHops(int subHops);           // subHopLength_
    void BuildLaneLayout();                   // widest_, lanes_ and the lane tables
    void BuildCentroidWeights();              // laneCentroidWeight_
    void BuildSubHopWeights();                // the sub-hop weights, laneRotation_
    void AllocateBuffers();                   // the queue and every scratch array

    void StartFromPreviousFrame();
    void UpdateCentreFrequencies();
    // The analyzer's current frame, or the one before, into the lanes.
    void SpreadSpectra(bool previous);
    void Measure();
    void Update(int subHop, int channel);
    void Synthesize(int channel, int frames);

    const SpectrumAnalyzer* analyzer_ = nullptr;
    int subHops_ = 0;
    std::vector<int> subHopLength_;
    int firstFrame_ = 1;   // initialise the groups from the previous frame
    int firstSubHop_ = 1;  // oscillators start from the measured phases
    int channels_ = 0;
    std::vector<Group> groups_;  // one channel's groups in band order
    int groupsPerChannel_ = 0;
    // Records per channel in states_: the groups and silent ones after them, up to
    // a multiple of the widest vector, so that the updates over them have no
    // scalar tail.
    int recordsPerChannel_ = 0;
    GroupStates states_;
    int frameSize_ = 0;
    std::vector<float> subHopCurrentWeight_;  // O_a = sin(pi c_a / 2m)
    std::vector<float> subHopLambda_;         // cos(pi c_a / 2m) / O_a; 0 at the frame centre
    // The measurement's per-bin data in group lanes (GroupLanes, measure_kernel.h),
    // so that one loop step works on many groups at once: row b holds bin b of every
    // group, lanes_ entries a row.
    int widest_ = 0;                 // bins in the widest group: the rows
    int lanes_ = 0;                  // recordsPerChannel_
    std::vector<int> rowSpan_;       // per row: its first and end lane (GroupLanes)
    std::vector<LaneRun> laneRuns_;  // the groups as runs of one width, for the lane spreading
    // widest_ rows of re, then of im, of a hop's delay e^(-i 2 pi k m / N).
    std::vector<float> laneHopRotation_;
    // Per sub-hop, widest_ rows of real parts then widest_ rows of imaginary parts
    // of e^(i 2 pi k (m - c_a) / N).
    std::vector<float> laneRotation_;
    // Per channel, widest_ rows each of X re, X im, Y' re, Y' im, |X|; renewed every
    // hop, Y' from the X before.
    std::vector<float> laneSpectrum_;
    // widest_ rows of re, then of im, of the centroid weights.
    std::vector<float> laneCentroidWeight_;
    const StretchKernels* kernels_ = nullptr;  // the core's, from Create
    // Scratch of Synthesize: the groups' oscillator runs (OscillatorRuns), and the
    // bits of the narrow ones summed together when they do not all fit one run.
    std::vector<uint32_t> runPhase_;
    std::vector<uint32_t> runIncrement_;
    std::vector<int> runStep_;
    std::vector<int> runLastStep_;
    std::vector<int> runFirstSteps_;
    std::vector<uint64_t> runNarrow_;
    std::vector<uint64_t> runWide_;
    std::vector<uint64_t> runTogether_;
    // Scratch of Measure, per sub-hop and group lane (LaneResults): the group's
    // signal; and per channel, sub-hop and group lane: its Q16 amplitude and 24-bit
    // phase.
    std::vector<float> measuredRe_;
    std::vector<float> measuredIm_;
    std::vector<int> measuredAmplitude_;
    std::vector<int> measuredPhase_;
    // Scratch of UpdateCentreFrequencies, per group lane: the previous frame's
    // centroid sums, this frame's, and the angle of both together.
    std::vector<float> previousCentroidRe_;
    std::vector<float> previousCentroidIm_;
    std::vector<float> centroidRe_;
    std::vector<float> centroidIm_;
    std::vector<int> centroidPhase_;
    std::vector<int64_t> queue_;  // capacity_ frames per channel
    // Scratch of Synthesize: 32-bit sums of the oscillators whose amplitudes fit
    // kNarrowSumAmplitude (nearly all), added to the 64-bit queue in few passes;
    // capacity_ frames and the vector path's padding.
    std::vector<int32_t> narrowSums_;
    int capacity_ = 0;
    int queued_ = 0;
};

}  // namespace murmova
