// The AVX2 target (with FMA, which every processor with AVX2 has): eight lanes,
// bit-identical to the portable target (kernel_choice.h). x86 only.

#include "stretcher/kernel_region.h"

#if MURMOVA_X86_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace murmova {
namespace avx2_kernels {

#include "stretcher/frame_kernels-inl.h"
#include "stretcher/measure_kernel-inl.h"
#include "stretcher/oscillator_kernel-inl.h"
#include "stretcher/x86_lanes-inl.h"

// The measurement on eight lanes a step, two sub-hops at once (more would spill).
constexpr int kWideBatch = kGroupBatch;
constexpr int kSubHopsAtOnce = 2;
constexpr SpreadRun kSpreadRun = SpreadRunByEight;
constexpr auto kMarkSounding = MarkSoundingGroupsByEight;

void AddNarrow(int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which, int words,
               int n) {
    AddOscillatorsChosen<Avx2Lanes>(sums, oscillators, which, words, n);
}

#include "stretcher/kernel_table-inl.h"

}  // namespace avx2_kernels

const StretchKernels kAvx2Kernels = avx2_kernels::kTable;

}  // namespace murmova

#pragma GCC pop_options

#endif
