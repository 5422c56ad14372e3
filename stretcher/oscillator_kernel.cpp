#include "stretcher/oscillator_kernel.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MURMOVA_HAVE_AVX2_PATH 1
#endif

#include "stretcher/kernel_choice.h"
#include "stretcher/stretch_tables.h"

namespace murmova {

TruncatingDivider::TruncatingDivider(int64_t divisor)
    : divisor_(divisor),
      reciprocal_(divisor >= 1 && divisor <= kMaxDivisor
                      ? ((uint64_t{1} << kShift) + static_cast<uint64_t>(divisor) - 1) /
                            static_cast<uint64_t>(divisor)
                      : 0) {}

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, int n) {
    return Make(from, to, TruncatingDivider(n));
}

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, const TruncatingDivider& n) {
    const int64_t diff = to - from;
    const int64_t step = n.Divide(diff);
    const int64_t last_step = diff >= 0 ? step + 1 : step - 1;
    const int64_t frames = n.divisor();
    const int64_t first = diff >= 0 ? frames * last_step - diff : diff - frames * last_step;
    return {step, last_step, static_cast<int>(std::clamp<int64_t>(first, 0, frames))};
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

#ifdef MURMOVA_HAVE_AVX2_PATH

namespace {

// The scalar loop spends most of its time on one table read, one multiply and one
// add per frame, all independent from frame to frame; here eight frames go at
// once. Every frame's phase and amplitude are computed from its index in closed
// form (integer arithmetic, so exactly the values the scalar recurrences reach):
//   phase_j     = phase + j * increment                      (wrapping 32-bit)
//   amplitude_j = amplitude + j * step + max(0, j - firstSteps) * (lastStep - step)
// where lastStep - step is +1 or -1. Lanes past n compute meaningless values into
// the padding of `sums`; they wrap harmlessly, being vector integer arithmetic.
__attribute__((target("avx2"))) void AddOscillatorAvx2(int32_t* sums, const OscillatorRun& run,
                                                       int n) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i batch = _mm256_set1_epi32(kOscillatorBatch);
    const __m256i zero = _mm256_setzero_si256();
    const uint32_t step = static_cast<uint32_t>(run.ramp.step);

    __m256i phase = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int>(run.phase)),
        _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(run.increment))));
    const __m256i phase_step =
        _mm256_set1_epi32(static_cast<int>(run.increment * uint32_t{kOscillatorBatch}));
    __m256i linear =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(run.amplitude)),
                         _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(step))));
    const __m256i linear_step =
        _mm256_set1_epi32(static_cast<int>(step * uint32_t{kOscillatorBatch}));
    __m256i past_turn = _mm256_sub_epi32(lane, _mm256_set1_epi32(run.ramp.firstSteps));
    const __m256i turn_sign =
        _mm256_set1_epi32(static_cast<int>(run.ramp.lastStep - run.ramp.step));
    // kCosTable has a guard entry past the last one, so a 32-bit read at any index
    // stays inside the table.
    const int* table = reinterpret_cast<const int*>(kCosTable);

    for (int j = 0; j < n; j += kOscillatorBatch) {
        const __m256i index = _mm256_srli_epi32(phase, kCosTableShift);
        // Entries index and index + 1 in one 32-bit read; the low half is ours.
        const __m256i pair = _mm256_i32gather_epi32(table, index, 2);
        const __m256i cosine = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
        const __m256i amplitude = _mm256_add_epi32(
            linear, _mm256_sign_epi32(_mm256_max_epi32(past_turn, zero), turn_sign));
        __m256i* out = reinterpret_cast<__m256i*>(sums + j);
        _mm256_storeu_si256(
            out, _mm256_add_epi32(_mm256_loadu_si256(out), _mm256_mullo_epi32(amplitude, cosine)));
        phase = _mm256_add_epi32(phase, phase_step);
        linear = _mm256_add_epi32(linear, linear_step);
        past_turn = _mm256_add_epi32(past_turn, batch);
    }
}

}  // namespace

AddNarrowOscillator Avx2NarrowOscillator() {
    return CpuHasAvx2() ? AddOscillatorAvx2 : nullptr;
}

#else

AddNarrowOscillator Avx2NarrowOscillator() {
    return nullptr;
}

#endif

AddNarrowOscillator SelectNarrowOscillator() {
    const AddNarrowOscillator avx2 = UseAvx2Paths() ? Avx2NarrowOscillator() : nullptr;
    return avx2 ? avx2 : AddOscillator<int32_t>;
}

}  // namespace murmova
