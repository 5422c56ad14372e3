/*
 * Picks which set of stretcher kernels runs on this processor. A target is usable when the
 * processor has its instructions and the build contains its table; the fastest such target is
 * found once and remembered. A forced target, kept in one atomic shared by all threads, overrides
 * that choice until it is withdrawn.
 */
#include "stretcher/kernel_choice.h"

#include <atomic>

#include "stretcher/kernel_region.h"

namespace murmova {

namespace {

// __builtin_cpu_supports rather than ifunc-based function multiversioning: ifunc
// resolvers run before the sanitizer runtimes start and crash the ThreadSanitizer
// build.
bool CpuRuns(KernelTarget target) {
    switch (target) {
        case KernelTarget::kPortable:
            return true;
        case KernelTarget::kAvx2:
#if MURMOVA_X86_KERNELS
            __builtin_cpu_init();
            // Both features are required: a processor with AVX2 but no FMA does not get this
            // target.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
            return false;
#endif
        case KernelTarget::kAvx512:
#if MURMOVA_X86_KERNELS
            __builtin_cpu_init();
            // Asking for the AVX2 target as well means a processor that passes here also has AVX2
            // and FMA.
            return __builtin_cpu_supports("avx512f") && CpuRuns(KernelTarget::kAvx2);
#else
            return false;
#endif
    }
    return false;
}

const StretchKernels* TableOf(KernelTarget target) {
    switch (target) {
        case KernelTarget::kPortable:
            return &kPortableKernels;
#if MURMOVA_X86_KERNELS
        case KernelTarget::kAvx2:
            return &kAvx2Kernels;
        case KernelTarget::kAvx512:
            return &kAvx512Kernels;
#else
        case KernelTarget::kAvx2:
        case KernelTarget::kAvx512:
            return nullptr;
#endif
    }
    return nullptr;
}

// Found once, without allocating: a stretcher's Create may be the first to ask, and
// it must fail only where it reports failure.
KernelTarget FastestKernelTarget() {
    // The search counts down from the highest value, so the enumerators must run from slowest to
    // fastest. Value 0 is accepted untested, which ends the loop on any processor.
    static const KernelTarget fastest = [] {
        int t = kKernelTargetCount - 1;
        while (t > 0 && !CpuRuns(static_cast<KernelTarget>(t))) {
            --t;
        }
        return static_cast<KernelTarget>(t);
    }();
    return fastest;
}

// -1 while none is forced.
std::atomic<int> g_forced{-1};

}  // namespace

const char* KernelTargetName(KernelTarget target) {
    switch (target) {
        case KernelTarget::kPortable:
            return "portable";
        case KernelTarget::kAvx2:
            return "AVX2";
        case KernelTarget::kAvx512:
            return "AVX-512";
    }
    return "?";
}

std::vector<KernelTarget> AvailableKernelTargets() {
    std::vector<KernelTarget> targets;
    for (int t = 0; t < kKernelTargetCount; ++t) {
        if (KernelsFor(static_cast<KernelTarget>(t))) {
            targets.push_back(static_cast<KernelTarget>(t));
        }
    }
    return targets;
}

const StretchKernels* KernelsFor(KernelTarget target) {
    return CpuRuns(target) ? TableOf(target) : nullptr;
}

bool ForceKernelTarget(KernelTarget target) {
    // Checking before storing keeps an unusable target out of g_forced; a refused call leaves the
    // earlier choice in place.
    if (!KernelsFor(target)) {
        return false;
    }
    g_forced.store(static_cast<int>(target), std::memory_order_relaxed);
    return true;
}

void UnforceKernelTarget() {
    g_forced.store(-1, std::memory_order_relaxed);
}

KernelTarget ChosenKernelTarget() {
    // Relaxed order is enough because the number is all that is handed over. It is read once, so
    // the test and the cast see the same value.
    const int forced = g_forced.load(std::memory_order_relaxed);
    return forced < 0 ? FastestKernelTarget() : static_cast<KernelTarget>(forced);
}

const StretchKernels& ChosenKernels() {
    // The dereference relies on both sources of the choice having passed the processor check. A
    // reference obtained earlier keeps naming its old table after a later force or unforce.
    return *KernelsFor(ChosenKernelTarget());
}

}  // namespace murmova
