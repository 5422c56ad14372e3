#pragma once

#include <gtest/gtest.h>

#include <cctype>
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

// The target's name with only its letters and digits, as test names take them.
inline std::string TargetTestName(const ::testing::TestParamInfo<KernelTarget>& info) {
    std::string name;
    for (const char* c = KernelTargetName(info.param); *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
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
