// The portable target: plain C++ for any processor, the reference every other
// target matches bit for bit (kernel_choice.h).

#include "stretcher/kernel_region.h"

namespace murmova {
namespace portable_kernels {

#include "stretcher/frame_kernels-inl.h"
#include "stretcher/measure_kernel-inl.h"

void SpreadRunOneByOne(const LaneSpread& in, const LaneRun& run, size_t rows, float* out) {
    SpreadGroups(in, run, 0, run.groups, rows, out);
}

void AddNarrow(int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which, int words,
               int n) {
    ForEachSetBit(which, words, [&](int i) { AddOscillator(sums, oscillators.Run(i), n); });
}

constexpr int kWideBatch = kGroupBatch;
constexpr int kSubHopsAtOnce = 2;
constexpr SpreadRun kSpreadRun = SpreadRunOneByOne;
constexpr auto kMarkSounding = MarkSoundingGroups;

#include "stretcher/kernel_table-inl.h"

}  // namespace portable_kernels

const StretchKernels kPortableKernels = portable_kernels::kTable;

}  // namespace murmova
