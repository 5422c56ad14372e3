#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stretcher/oscillator_bank.h"
#include "stretcher/stretch_core.h"
#include "stretcher/time_stretcher.h"

namespace murmova {
namespace {

TEST(OscillatorBank, SubHopsAndTheirOverlapWeightsAt44100) {
    ASSERT_TRUE(InitStretchTables());
    StretchCore core;
    ASSERT_TRUE(core.Create(44100, 1, 2));
    const OscillatorBank& bank = core.Bank(0);
    ASSERT_EQ(bank.SubHops(), 6);
    EXPECT_EQ(bank.GroupsPerChannel(), 214);
    const int lengths[] = {170, 171, 171, 170, 171, 171};
    int end = 0;
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(bank.SubHopLength(a), lengths[a]) << a;
        end += lengths[a];
        const double angle = M_PI * end / 2048;
        EXPECT_NEAR(bank.SubHopCurrentWeight(a), std::sin(angle), 1e-6) << a;
        // O_a * lambda_a is the previous frame's window there.
        EXPECT_NEAR(bank.SubHopCurrentWeight(a) * bank.SubHopLambda(a), std::cos(angle), 1e-6) << a;
    }
    EXPECT_EQ(bank.SubHopCurrentWeight(5), 1.0f);
    EXPECT_EQ(bank.SubHopLambda(5), 0.0f);
}

std::vector<int64_t> RampAmplitudes(int64_t from, int64_t to, int n) {
    const AmplitudeRamp ramp = AmplitudeRamp::Make(from, to, n);
    std::vector<int64_t> out;
    int64_t amplitude = from;
    for (int j = 0; j <= n; ++j) {
        out.push_back(amplitude);
        amplitude += j < ramp.firstSteps ? ramp.step : ramp.lastStep;
    }
    return out;  // n frames, then the value after the last step
}

TEST(AmplitudeRamp, StepsLandExactlyOnTheTarget) {
    const struct {
        int64_t from, to;
        int n;
        std::vector<int64_t> amplitudes;
    } cases[] = {
        {0, 10, 4, {0, 2, 4, 7, 10}},      {10, 0, 4, {10, 8, 6, 3, 0}},
        {0, -10, 4, {0, -2, -4, -7, -10}}, {5, 5, 3, {5, 5, 5, 5}},
        {0, 8, 4, {0, 2, 4, 6, 8}},        {3, 4, 1, {3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RampAmplitudes(c.from, c.to, c.n), c.amplitudes) << c.from << " -> " << c.to;
    }
    for (int n : {1, 7, 170, 342, 2048}) {
        for (int64_t to : {0, 1, 6, 65536, 131072, 1 << 24}) {
            EXPECT_EQ(RampAmplitudes(65535, to, n).back(), to) << n << " " << to;
        }
    }
}

}  // namespace
}  // namespace murmova
