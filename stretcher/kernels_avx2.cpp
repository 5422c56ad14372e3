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

void SpreadLanesAvx2(const LaneSpread& in, float* out) {
    SpreadLanesBody<SpreadRunByEight>(in, out);
}

void MeasureLanesAvx2(const GroupLanes& in, const LaneResults& out) {
    MeasureLanesBody<kGroupBatch, 2>(in, out);
}

int64_t PrepareOscillatorsAvx2(int count, int frames, const GroupFields& groups,
                               const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return MarkSoundingGroupsByEight(count, groups, runs);
}

void AddOscillatorsAvx2(int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which,
                        int words, int n) {
    AddOscillatorsChosen<Avx2Lanes>(sums, oscillators, which, words, n);
}

}  // namespace avx2_kernels

const StretchKernels kAvx2Kernels = {
    avx2_kernels::WindowFrameBody,    avx2_kernels::SpreadLanesAvx2,
    avx2_kernels::MeasureLanesAvx2,   avx2_kernels::MeasureCentroidsBody,
    avx2_kernels::UpdateGroupsBody,   avx2_kernels::PrepareOscillatorsAvx2,
    avx2_kernels::AddOscillatorsAvx2, avx2_kernels::ConvertBody,
};

}  // namespace murmova

#pragma GCC pop_options

#endif
