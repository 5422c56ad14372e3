// A target's entry points and its table, from the bodies every target shares and
// what the target's region defines before it includes this (kernel_choice.h):
//   kWideBatch, kSubHopsAtOnce  the measurement's lanes and sub-hops a step
//   kSpreadRun                  how it moves a run's bins into the lanes
//   kMarkSounding               how it marks the sounding groups after the set-up
//   AddNarrow                   its narrow oscillator kernel
// No include guard and no includes (kernel_region.h).

void TargetSpreadLanes(const LaneSpread& in, float* out) {
    SpreadLanesBody<kSpreadRun>(in, out);
}

void TargetMeasureLanes(const GroupLanes& in, const LaneResults& out) {
    MeasureLanesBody<kWideBatch, kSubHopsAtOnce>(in, out);
}

int64_t TargetPrepareOscillators(int count, int frames, const GroupFields& groups,
                                 const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return kMarkSounding(count, groups, runs);
}

inline constexpr StretchKernels kTable = {
    WindowFrameBody,  TargetSpreadLanes,        TargetMeasureLanes, MeasureCentroidsBody,
    UpdateGroupsBody, TargetPrepareOscillators, AddNarrow,          ConvertBody,
};
