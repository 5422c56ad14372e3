#include "stretcher/measure_kernel.h"

#include <gtest/gtest.h>

#include <vector>

#include "stretcher/kernel_choice.h"

namespace murmova {
namespace {

// The group update divides each group's phase deviation by the spacing without
// an integer division; it must give exactly C's truncating quotient for every
// deviation an unwrap can produce, on both paths.
class GroupUpdateDivision : public ::testing::TestWithParam<KernelChoice> {
  protected:
    void TearDown() override { SetKernelChoice(KernelChoice::kFastest); }
};

TEST_P(GroupUpdateDivision, MatchesTruncatingDivisionOverTheWholeDeviationRange) {
    SetKernelChoice(GetParam());
    const UpdateGroups update = SelectUpdateGroups();
    constexpr int kHalfTurn = 1 << 23;
    constexpr int kBatch = 4096;
    std::vector<int> amplitude(kBatch, 1000), phase(kBatch), start(kBatch), target(kBatch),
        measured(kBatch), frequency(kBatch), centre(kBatch, 0), oscillator(kBatch);
    // Powers of two, odd and prime spacings, the sub-hop lengths of common hops,
    // and the largest an analysis frame allows.
    for (const int spacing : {1, 2, 3, 7, 64, 147, 1000, 4093, 8192}) {
        for (int first = -kHalfTurn + 1; first <= kHalfTurn; first += kBatch) {
            for (int i = 0; i < kBatch; ++i) {
                // With the previous phase and centre frequency 0, the deviation is
                // minus the measured phase, wrapped to (-2^23, 2^23].
                phase[i] = -(first + i);
                target[i] = 1000;
                measured[i] = 0;
            }
            update({amplitude.data(), phase.data(), kBatch, spacing, 1},
                   {start.data(), target.data(), measured.data(), frequency.data(), centre.data(),
                    oscillator.data()});
            for (int i = 0; i < kBatch; ++i) {
                const int quotient = (first + i) / spacing;
                const int expected =
                    -quotient == kSilentFrequency ? kSilentFrequency - 1 : -quotient;
                if (frequency[i] != expected) {
                    FAIL() << "deviation " << first + i << " spacing " << spacing << ": "
                           << frequency[i] << " instead of " << expected;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GroupUpdateDivision,
                         ::testing::Values(KernelChoice::kPortable, KernelChoice::kFastest),
                         [](const ::testing::TestParamInfo<KernelChoice>& info) {
                             return info.param == KernelChoice::kPortable ? "Portable" : "Fastest";
                         });

}  // namespace
}  // namespace murmova
