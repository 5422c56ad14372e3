// The AVX-512 target (Foundation, with AVX2 and FMA): sixteen lanes where a loop
// gains from them, bit-identical to the portable target (kernel_choice.h). x86
// only.

#include "stretcher/kernel_region.h"

#if MURMOVA_X86_KERNELS

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

namespace murmova {
namespace avx512_kernels {

#include "stretcher/frame_kernels-inl.h"
#include "stretcher/measure_kernel-inl.h"
#include "stretcher/oscillator_kernel-inl.h"
#include "stretcher/x86_lanes-inl.h"

// The oscillators' lane operations on sixteen lanes.
struct Avx512Lanes {
    using Int = __m512i;
    using Float = __m512;
    static constexpr int kWidth = 16;
    // Thirty-two registers hold more: measured faster at speed 6, no faster at
    // lower speeds.
    static constexpr int kMaxHeldBatches = 12;
    static constexpr int kAcrossFrames = 64;
    static Int Splat(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    static Float Splat(float v) { return _mm512_set1_ps(v); }
    static Int LaneIndex() {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    static Int Add(Int a, Int b) { return _mm512_add_epi32(a, b); }
    static Int Sub(Int a, Int b) { return _mm512_sub_epi32(a, b); }
    static Int Mul(Int a, Int b) { return _mm512_mullo_epi32(a, b); }
    static Int Max(Int a, Int b) { return _mm512_max_epi32(a, b); }
    static Int Min(Int a, Int b) { return _mm512_min_epi32(a, b); }
    static Int Abs(Int a) { return _mm512_abs_epi32(a); }
    static Int TableIndex(Int phase) { return _mm512_srai_epi32(phase, kCosTableShift); }
    static Float ToFloat(Int a) { return _mm512_cvtepi32_ps(a); }
    static Int Round(Float a) { return _mm512_cvtps_epi32(a); }
    static Float Mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    static Float MulAdd(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
    static Int Load(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void Store(int32_t* p, Int a) { _mm512_storeu_si512(p, a); }
    static Int LoadFirst(const int32_t* p, int valid) {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << valid) - 1), p);
    }
    static Int AddStep(Int a, Int before, Int frame, Int step, Int last_step) {
        return _mm512_mask_add_epi32(Add(a, last_step), _mm512_cmpgt_epi32_mask(before, frame), a,
                                     step);
    }
    static void Pack(int32_t* to, const int32_t* from, uint32_t bits) {
        const auto lanes = static_cast<__mmask16>(bits);
        Store(to, _mm512_maskz_compress_epi32(lanes, _mm512_maskz_loadu_epi32(lanes, from)));
    }
    static int32_t SumLanes(Int a) { return _mm512_reduce_add_epi32(a); }
};

static_assert(Avx512Lanes::kWidth <= kOscillatorBatch);

// The measurement on sixteen lanes a step, six sub-hops at once; moving the bins stays at eight
// groups a step.
constexpr int kWideBatch = 2 * kGroupBatch;
constexpr int kSubHopsAtOnce = 6;
constexpr SpreadRun kSpreadRun = SpreadRunByEight;
constexpr auto kMarkSounding = MarkSoundingGroupsByEight;

void AddNarrow(int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which, int words,
               int n) {
    AddOscillatorsChosen<Avx512Lanes>(sums, oscillators, which, words, n);
}

#include "stretcher/kernel_table-inl.h"

}  // namespace avx512_kernels

const StretchKernels kAvx512Kernels = avx512_kernels::kTable;

}  // namespace murmova

#pragma GCC pop_options

#endif
