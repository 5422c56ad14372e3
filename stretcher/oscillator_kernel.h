#pragma once

#include <bit>
#include <cstdint>

namespace murmova {

// The amplitude steps of a linear ramp over n frames from `from` to `to` that lands
// exactly on `to`: the first `firstSteps` frames step by `step`, the others by
// `lastStep` (= step +- 1). Frame j plays from + the steps of the frames before it.
struct AmplitudeRamp {
    int64_t step;
    int64_t lastStep;
    int firstSteps;

    static AmplitudeRamp Make(int64_t from, int64_t to, int n);
};

// One oscillator over a run of output frames: frame j plays
// amplitude_j * kCosTable[phase_j >> kCosTableShift], where phase_j = phase + j *
// increment (wrapping 32-bit) and amplitude_j follows the ramp from `amplitude`.
struct OscillatorRun {
    uint32_t phase;      // 32-bit phase of frame 0; one turn is 2^32
    uint32_t increment;  // per frame
    int64_t amplitude;   // Q16, at frame 0
    AmplitudeRamp ramp;
};

// Adds an oscillator's n frames to sums[0 .. n). Two sum widths: int64_t holds any
// mix; int32_t is exact while the peak amplitudes of everything summed into the
// same values add up to at most kNarrowSumAmplitude (see below).
template <typename Sum>
void AddOscillator(Sum* sums, const OscillatorRun& run, int n);

// Q16 budget of a run of 32-bit sums: with |kCosTable| <= 16383, oscillators whose
// peak amplitudes add up to at most 2^17 sum to under 2^31 in magnitude.
inline constexpr int64_t kNarrowSumAmplitude = int64_t{1} << 17;

// Oscillators in fields, one entry each: entry i plays as Run(i). Every value fits
// 32 bits for a ramp between amplitudes of at most kMaxAmplitude (measure_kernel.h).
struct OscillatorFields {
    const uint32_t* phase;
    const uint32_t* increment;
    const int* amplitude;
    const int* step;
    const int* lastStep;
    const int* firstSteps;

    OscillatorRun Run(int i) const {
        return {phase[i], increment[i], amplitude[i], {step[i], lastStep[i], firstSteps[i]}};
    }
};

// Calls f(i) for every i whose bit is set in which[0 .. words), bit i % 64 of word
// i / 64, in increasing order. Always inlined, so that f inlines into the loop of
// its caller's own target.
template <typename F>
[[gnu::always_inline]] inline void ForEachSetBit(const uint64_t* which, int words, F f) {
    for (int w = 0; w < words; ++w) {
        for (uint64_t bits = which[w]; bits != 0; bits &= bits - 1) {
            f(w * 64 + std::countr_zero(bits));
        }
    }
}

// Adds the oscillators whose bits are set in which[0 .. words) (ForEachSetBit) to
// 32-bit sums as AddOscillator<int32_t> does for each, with the same results; their
// peak amplitudes must add up to at most kNarrowSumAmplitude. One call for many
// oscillators keeps the vector path's constants in registers across them. `sums`
// must have room for n rounded up to kOscillatorBatch: a vector path may write
// (meaningless values) past n up to there. The portable path calls AddOscillator
// for each; the vector paths step eight or sixteen frames at a time (on short runs,
// eight or sixteen oscillators a frame) and compute the table's entries, not read
// them.
using AddNarrowOscillators = void (*)(int32_t* sums, const OscillatorFields& oscillators,
                                      const uint64_t* which, int words, int n);
inline constexpr int kOscillatorBatch = 16;  // frames of the widest vector path's step

}  // namespace murmova
