#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stretcher/oscillator_bank.h"
#include "stretcher/stretch_core.h"
#include "stretcher/time_stretcher.h"
#include "tests/stretcher/signal_fixtures.h"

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

// Oscillators are summed in 32 bits only while their peak amplitudes fit the budget
// that keeps those sums exact. Harmonics that peak together, each well within it
// but all together past it, must still clip with the sign of the input, never
// wrap round.
TEST(OscillatorBank, LoudChordsClipInsteadOfWrapping) {
    ASSERT_TRUE(InitStretchTables());
    constexpr size_t kFrames = 20 * 1024;
    for (const int harmonics : {6, 8, 12}) {
        SCOPED_TRACE(harmonics);
        std::vector<float> chord(kFrames, 0.0f);
        for (size_t i = 0; i < kFrames; ++i) {
            for (int k = 1; k <= harmonics; ++k) {
                chord[i] += static_cast<float>(0.45 * std::cos(2.0 * M_PI * 200.0 * k * i / 44100));
            }
        }
        TimeStretcher stretcher;
        ASSERT_TRUE(stretcher.Create(44100, 1, 2));
        const std::vector<int16_t> out = testing::StretchSignal(stretcher, chord, 1.0f);
        ASSERT_EQ(out.size(), kFrames - 1024);
        for (size_t j = 2048; j < out.size(); ++j) {
            if (chord[j] > 2.0f) {
                ASSERT_GT(out[j], 16384) << "sample " << j;
            } else if (chord[j] < -2.0f) {
                ASSERT_LT(out[j], -16384) << "sample " << j;
            }
        }
    }
}

}  // namespace
}  // namespace murmova
