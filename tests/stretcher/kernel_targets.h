#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "stretcher/kernel_choice.h"

namespace murmova {

// Test parameters print as the target's name.
inline void PrintTo(KernelTarget target, std::ostream* os) {
    *os << KernelTargetName(target);
}

namespace testing {

// A test that runs once on each kernel target the processor has, named for it.
class OnEveryTarget : public ::testing::TestWithParam<KernelTarget> {
  protected:
    const StretchKernels& Kernels() const { return *KernelsFor(GetParam()); }
};

inline std::string TargetTestName(const ::testing::TestParamInfo<KernelTarget>& info) {
    switch (info.param) {
        case KernelTarget::kPortable:
            return "Portable";
        case KernelTarget::kAvx2:
            return "Avx2";
        case KernelTarget::kAvx512:
            return "Avx512";
    }
    return "Unknown";
}

#define MURMOVA_ON_EVERY_TARGET(suite)                                                    \
    INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::ValuesIn(AvailableKernelTargets()), \
                             ::murmova::testing::TargetTestName)

// Stretchers created while one lives take `target`'s kernels.
class ForcedTarget {
  public:
    explicit ForcedTarget(KernelTarget target) { EXPECT_TRUE(ForceKernelTarget(target)); }
    ~ForcedTarget() { UnforceKernelTarget(); }
    ForcedTarget(const ForcedTarget&) = delete;
    ForcedTarget& operator=(const ForcedTarget&) = delete;
};

}  // namespace testing
}  // namespace murmova
