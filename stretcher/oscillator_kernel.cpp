/*
 * Splits an amplitude change into whole-number steps and adds a cosine from a table, scaled by
 * that ramp, to a run of integer sums.
 */
#include "stretcher/oscillator_kernel.h"

#include <algorithm>

#include "stretcher/stretch_tables.h"

namespace murmova {

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, int n) {
    const int64_t diff = to - from;
    // n must be positive. For diff 10 over 4 frames, step is 2, last_step 3 and first 12 - 10 = 2,
    // and 2 + 2 + 3 + 3 = 10.
    const int64_t step = diff / n;
    const int64_t last_step = diff >= 0 ? step + 1 : step - 1;
    const int64_t first = diff >= 0 ? n * last_step - diff : diff - n * last_step;
    return {step, last_step, static_cast<int>(std::clamp<int64_t>(first, 0, n))};
}

template <typename Sum>
void AddOscillator(Sum* sums, const OscillatorRun& run, int n) {
    uint32_t phase = run.phase;
    Sum amplitude = static_cast<Sum>(run.amplitude);
    const Sum step = static_cast<Sum>(run.ramp.step);
    const Sum last_step = static_cast<Sum>(run.ramp.lastStep);
    Sum* frame = sums;
    Sum* const ramp_turn = sums + run.ramp.firstSteps;
    Sum* const end = sums + n;
    // Splitting the run at ramp_turn spares a test per frame; firstSteps must not exceed n, as
    // this loop does not check end.
    for (; frame < ramp_turn; ++frame) {
        *frame += amplitude * kCosTable[phase >> kCosTableShift];
        phase += run.increment;
        amplitude += step;
    }
    for (; frame < end; ++frame) {
        *frame += amplitude * kCosTable[phase >> kCosTableShift];
        phase += run.increment;
        amplitude += last_step;
    }
}

template void AddOscillator<int32_t>(int32_t* sums, const OscillatorRun& run, int n);
template void AddOscillator<int64_t>(int64_t* sums, const OscillatorRun& run, int n);

}  // namespace murmova
