#pragma once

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

// Adds to 32-bit sums as AddOscillator<int32_t> does, with the same results.
// `sums` must have room for n rounded up to kOscillatorBatch: a vector path may
// write (meaningless values) past n up to there.
using AddNarrowOscillator = void (*)(int32_t* sums, const OscillatorRun& run, int n);
inline constexpr int kOscillatorBatch = 8;

// An AVX2 path (eight frames at a time, the table entries computed, not read)
// where UseAvx2Paths() (kernel_choice.h), else the portable AddOscillator<int32_t>.
AddNarrowOscillator SelectNarrowOscillator();

// The AVX2 path itself, for the tests that compare it with the portable one; null
// when the processor lacks AVX2 or the compiler cannot target it.
AddNarrowOscillator Avx2NarrowOscillator();

}  // namespace murmova
