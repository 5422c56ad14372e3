#include "stretcher/oscillator_kernel.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MURMOVA_HAVE_AVX2_PATH 1
#endif

#include "stretcher/kernel_choice.h"
#include "stretcher/stretch_tables.h"

namespace murmova {

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, int n) {
    const int64_t diff = to - from;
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

// start + j * slope for the eight frames of a batch.
__attribute__((target("avx2,fma"))) inline __m256i Line(uint32_t start, uint32_t slope) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)),
                            _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(slope))));
}

// What a line gains from one batch to the next.
__attribute__((target("avx2,fma"))) inline __m256i Batch(uint32_t slope) {
    return _mm256_set1_epi32(static_cast<int>(slope * uint32_t{kOscillatorBatch}));
}

// kCosTable[phase >> kCosTableShift] for eight phases, computed rather than read:
// a gather of eight table entries costs more than this arithmetic. With k the entry
// as a signed offset from entry 0 (-2048 .. 2047), cos(2 pi k / 4096) is
// sin(2 pi z / 4096) for z = 1024 - |k| in [-1024, 1024], an odd polynomial in z.
// Its coefficients (a least-squares fit, then moved by a few ulps) make the float
// arithmetic below, in this order and with these fused multiply-adds, round to
// the table's entry at every z; the tests check all 4096 entries.
__attribute__((target("avx2,fma"))) inline __m256i TableCosine(__m256i phase) {
    const __m256i k = _mm256_srai_epi32(phase, kCosTableShift);
    const __m256i z = _mm256_sub_epi32(_mm256_set1_epi32(kCosTableSize / 4), _mm256_abs_epi32(k));
    const __m256 x = _mm256_cvtepi32_ps(z);
    const __m256 x2 = _mm256_mul_ps(x, x);
    __m256 p = _mm256_set1_ps(0x1.3d2fd2p-89f);
    for (float c : {-0x1.323d30p-64f, 0x1.4662f0p-40f, -0x1.4ab688p-17f, 0x1.92196ap+4f}) {
        p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(c));
    }
    return _mm256_cvtps_epi32(_mm256_mul_ps(p, x));
}

// The scalar loop spends most of its time on one table read, one multiply and one
// add per frame, all independent from frame to frame; here eight frames go at
// once. Every frame's phase and amplitude follow from its index in closed form
// (integer arithmetic, so exactly the values the scalar recurrences reach):
//   phase_j     = phase + j * increment                         (wrapping 32-bit)
//   amplitude_j = amplitude + j * step + max(0, j - firstSteps) * (lastStep - step)
// and as lastStep - step is +1 on a rising ramp and -1 on a falling one, the
// amplitude is the larger (rising) or smaller (falling) of two lines:
//   before_j = amplitude + j * step
//   after_j  = amplitude + j * lastStep -+ firstSteps
// Lanes past n compute meaningless values into the padding of `sums`; they wrap
// harmlessly, being vector integer arithmetic.
template <bool kRising>
__attribute__((target("avx2,fma"))) inline void AddOscillatorAvx2Ramp(int32_t* sums,
                                                                      const OscillatorRun& run,
                                                                      int n) {
    const uint32_t amplitude = static_cast<uint32_t>(run.amplitude);
    const uint32_t step = static_cast<uint32_t>(run.ramp.step);
    const uint32_t last_step = static_cast<uint32_t>(run.ramp.lastStep);
    const uint32_t turn = static_cast<uint32_t>(run.ramp.firstSteps);
    __m256i phase = Line(run.phase, run.increment);
    __m256i before = Line(amplitude, step);
    __m256i after = Line(kRising ? amplitude - turn : amplitude + turn, last_step);
    const __m256i phase_step = Batch(run.increment);
    const __m256i before_step = Batch(step);
    const __m256i after_step = Batch(last_step);

    for (int j = 0; j < n; j += kOscillatorBatch) {
        const __m256i cosine = TableCosine(phase);
        const __m256i level =
            kRising ? _mm256_max_epi32(before, after) : _mm256_min_epi32(before, after);
        __m256i* out = reinterpret_cast<__m256i*>(sums + j);
        _mm256_storeu_si256(
            out, _mm256_add_epi32(_mm256_loadu_si256(out), _mm256_mullo_epi32(level, cosine)));
        phase = _mm256_add_epi32(phase, phase_step);
        before = _mm256_add_epi32(before, before_step);
        after = _mm256_add_epi32(after, after_step);
    }
}

__attribute__((target("avx2,fma"))) void AddOscillatorAvx2(int32_t* sums, const OscillatorRun& run,
                                                           int n) {
    if (run.ramp.lastStep > run.ramp.step) {
        AddOscillatorAvx2Ramp<true>(sums, run, n);
    } else {
        AddOscillatorAvx2Ramp<false>(sums, run, n);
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
