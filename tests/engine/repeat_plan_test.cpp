#include "engine/repeat_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace murmova {
namespace {

// Each choice written out: its label, its plays, and the speeds of its first five
// plays at speed 1 and at speed 2. At speed 1 adding 0.5 n and multiplying by
// 1 + 0.5 n agree, as do adding 0.25 n and multiplying by 1 + 0.25 n; at speed 2
// they part.
struct ChoiceCase {
    const char* label;
    int plays;
    std::array<float, 5> atOne;
    std::array<float, 5> atTwo;
};

constexpr std::array<float, 5> kOnes{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr std::array<float, 5> kTwos{2.0f, 2.0f, 2.0f, 2.0f, 2.0f};

const ChoiceCase kChoices[] = {
    {"1", 1, kOnes, kTwos},
    {"2", 2, kOnes, kTwos},
    {"3", 3, kOnes, kTwos},
    {"4", 4, kOnes, kTwos},
    {"5", 5, kOnes, kTwos},
    {"6", 6, kOnes, kTwos},
    {"7", 7, kOnes, kTwos},
    {"8", 8, kOnes, kTwos},
    {"9", 9, kOnes, kTwos},
    {"10", 10, kOnes, kTwos},
    {"∞", 2147483647, kOnes, kTwos},
    {"S", 5, {1.0f, 1.5f, 2.0f, 2.5f, 3.0f}, {2.0f, 2.5f, 3.0f, 3.5f, 4.0f}},
    {"X", 5, {1.0f, 1.25f, 1.5f, 1.75f, 2.0f}, {2.0f, 2.5f, 3.0f, 3.5f, 4.0f}},
};

TEST(RepeatPlan, EachChoiceHasItsLabelPlaysAndSpeeds) {
    ASSERT_EQ(kRepeatChoiceCount, 13);
    for (int i = 0; i < kRepeatChoiceCount; ++i) {
        const ChoiceCase& c = kChoices[i];
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(kRepeatChoices[i].label, c.label);
        EXPECT_EQ(RepeatPlays(i), c.plays);
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(RepeatSpeed(i, 1.0f, n), c.atOne[n]) << "play " << n;
            EXPECT_EQ(RepeatSpeed(i, 2.0f, n), c.atTwo[n]) << "play " << n;
        }
    }
}

// The playback side counts completed plays from 0; anything below counts as 0,
// and a stored index outside the choices takes the nearer end.
TEST(RepeatPlan, OutOfRangeArgumentsTakeTheNearestChoice) {
    EXPECT_EQ(RepeatSpeed(11, 2.0f, -3), 2.0f);
    EXPECT_EQ(RepeatSpeed(12, 2.0f, -1), 2.0f);
    EXPECT_EQ(RepeatPlays(-1), 1);
    EXPECT_EQ(RepeatPlays(13), 5);
    EXPECT_EQ(RepeatSpeed(99, 2.0f, 2), 3.0f);  // "X"
    EXPECT_STREQ(RepeatChoiceAt(-5).label, "1");
    EXPECT_STREQ(RepeatChoiceAt(40).label, "X");
}

// Every label leads back to its own index; "inf" is a second name of "∞";
// nothing else names a choice.
TEST(RepeatPlan, LabelsLeadBackToTheirChoice) {
    for (int i = 0; i < kRepeatChoiceCount; ++i) {
        EXPECT_EQ(RepeatIndex(kRepeatChoices[i].label), i) << kRepeatChoices[i].label;
    }
    EXPECT_EQ(RepeatIndex("inf"), 10);
    for (const std::string text : {"", "0", "11", "s", "x", " 3", "3 ", "05", "Inf", "∞∞", "+1"}) {
        EXPECT_EQ(RepeatIndex(text), -1) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace murmova
