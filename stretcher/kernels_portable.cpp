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

void SpreadLanesPortable(const LaneSpread& in, float* out) {
    SpreadLanesBody<SpreadRunOneByOne>(in, out);
}

void MeasureLanesPortable(const GroupLanes& in, const LaneResults& out) {
    MeasureLanesBody<kGroupBatch, 2>(in, out);
}

int64_t PrepareOscillatorsPortable(int count, int frames, const GroupFields& groups,
                                   const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return MarkSoundingGroups(count, groups, runs);
}

void AddOscillatorsPortable(int32_t* sums, const OscillatorFields& oscillators,
                            const uint64_t* which, int words, int n) {
    ForEachSetBit(which, words, [&](int i) { AddOscillator(sums, oscillators.Run(i), n); });
}

}  // namespace portable_kernels

const StretchKernels kPortableKernels = {
    portable_kernels::WindowFrameBody,        portable_kernels::SpreadLanesPortable,
    portable_kernels::MeasureLanesPortable,   portable_kernels::MeasureCentroidsBody,
    portable_kernels::UpdateGroupsBody,       portable_kernels::PrepareOscillatorsPortable,
    portable_kernels::AddOscillatorsPortable, portable_kernels::ConvertBody,
};

}  // namespace murmova
