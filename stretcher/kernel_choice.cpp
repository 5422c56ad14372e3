#include "stretcher/kernel_choice.h"

#include <atomic>

namespace murmova {

namespace {

std::atomic<KernelChoice> g_kernelChoice{KernelChoice::kFastest};

}  // namespace

void SetKernelChoice(KernelChoice choice) {
    g_kernelChoice.store(choice, std::memory_order_relaxed);
}

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && CpuHasAvx2();
#else
    return false;
#endif
}

bool UseAvx2Paths() {
    return g_kernelChoice.load(std::memory_order_relaxed) != KernelChoice::kPortable &&
           CpuHasAvx2();
}

bool UseAvx512Paths() {
    return g_kernelChoice.load(std::memory_order_relaxed) == KernelChoice::kFastest &&
           CpuHasAvx512();
}

}  // namespace murmova
