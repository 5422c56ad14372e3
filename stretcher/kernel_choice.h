#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "stretcher/measure_kernel.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/spectrum_analyzer.h"

namespace murmova {

// A mixed queue value (Q16 amplitude times Q14 cosine, summed) as a 16-bit
// sample, saturating at 32767 and -32768: (mixed >> 14) >> 1, the first shift
// saturated at +-65536. Clamped to 31 bits before the shift instead, so that
// loops of it vectorise (the vector path has no 64-bit arithmetic shift).
inline int16_t MixedToPcm16(int64_t mixed) {
    constexpr int64_t kLimit = int64_t{1} << 30;
    return static_cast<int16_t>(static_cast<int32_t>(std::clamp(mixed, -kLimit, kLimit - 1)) >> 15);
}

// Converts `count` mixed queue values (MixedToPcm16) to 16-bit samples
// `stride` apart.
using ConvertToPcm16 = void (*)(const int64_t* mixed, int count, int16_t* out, int stride);

// The stretcher's hot loops, one table per target. The stretcher reads them only
// through the table its StretchCore took at Create.
struct StretchKernels {
    WindowFrame windowFrame;  // the analyzer's windowing
    SpreadLanes spreadLanes;  // the measurement (measure_kernel.h)
    MeasureLanes measureLanes;
    MeasureCentroids measureCentroids;
    UpdateGroups updateGroups;  // the synthesis' set-up
    PrepareOscillators prepareOscillators;
    AddNarrowOscillators addNarrowOscillators;  // the oscillators (oscillator_kernel.h)
    ConvertToPcm16 convertToPcm16;              // the mix to samples
};

// The contract of the vector code.
//
// Every target's table gives results bit-identical to the portable one's, for
// every input: `bench_stretcher --digest` prints the same lines on every target,
// and the tests compare every kernel, and the whole stretcher, on every target
// the processor runs. So the vector paths keep the portable path's operations and
// their order per lane, and where they compute a value another way (the
// oscillators' cosine, a polynomial in place of the table read) they are proven
// to give the same bits for every input they can see.
//
// The stretcher compiles with -ffp-contract=off: a fused multiply-add rounds once
// where a multiply then an add rounds twice, so a compiler free to contract would
// fuse in the targets that have FMA and not in the portable one, and the sums
// would differ in their last bits. A vector path that wants a fused multiply-add
// writes it out, where it is part of the proven computation. -fno-math-errno and
// -fno-trapping-math only let loops vectorise; nothing reads errno or the
// floating-point flags.
//
// Each target's code is one region compiled for that target: its source,
// kernels_<target>.cpp, includes kernel_region.h (every header the regions
// read, compiled for the base processor), then opens the region with
// `#pragma GCC target`, and in its own namespace includes the bodies every target
// shares (the *-inl.h files) and its own lane operations. Everything the region
// defines carries the target, so its functions call each other with the same
// vector conventions whether or not the compiler inlines them, in any build type;
// what the headers define stays compiled for the base processor and so is the
// same everywhere it is linked. The x86 targets build only for x86 processors
// (stretcher/CMakeLists.txt and MURMOVA_X86_KERNELS), the portable one anywhere.
//
// To add a target: a KernelTarget before kTargetCount, its source built only for
// its processors, a feature test in CpuRuns (kernel_choice.cpp), its name in
// KernelTargetName, and a table that passes the kernel tests, which run on every
// target the processor has; then check `bench_stretcher --digest` on it.
enum class KernelTarget {
    kPortable,  // plain C++: any processor
    kAvx2,      // AVX2 and FMA, eight lanes
    kAvx512,    // AVX-512 Foundation, sixteen lanes
};
inline constexpr int kKernelTargetCount = 3;

const char* KernelTargetName(KernelTarget target);

// The targets this processor runs, the portable one first and the widest last.
std::vector<KernelTarget> AvailableKernelTargets();

// A target's table, or null when the processor or this build lacks the target.
const StretchKernels* KernelsFor(KernelTarget target);

// The target new stretchers take: the widest the processor runs, found once at
// the first call, unless a test or the benchmark forces another. Forcing a target
// the processor lacks changes nothing and returns false. Thread-safe.
bool ForceKernelTarget(KernelTarget target);
void UnforceKernelTarget();
KernelTarget ChosenKernelTarget();
const StretchKernels& ChosenKernels();

}  // namespace murmova
