/*
 * Pins down how a block of input frames maps to output positions for a given ratio. Update lays
 * out one block, At then gives the output position before each input frame and, at the block
 * length, the block's total. Positions restart at 0 with each block, but the fraction of a frame
 * left over is carried into the next until Reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stretcher/time_map.h"

namespace murmova {
namespace {

// Differences of neighbouring positions; the last one reads At at the block length itself, which
// is a valid index. With no block the length is -1 and the result is empty.
std::vector<int> OutputPerFrame(const TimeMap& map) {
    std::vector<int> counts;
    for (int i = 0; i < map.LastBlockLength(); ++i) {
        counts.push_back(map.At(i + 1) - map.At(i));
    }
    return counts;
}

TEST(TimeMap, StartsWithoutABlock) {
    TimeMap map;
    ASSERT_TRUE(map.Create(1024));
    EXPECT_EQ(map.LastBlockLength(), -1);
}

TEST(TimeMap, RatioOneMapsEveryFrameToItself) {
    TimeMap map;
    ASSERT_TRUE(map.Create(1024));
    map.Update(1.0f, 1024);
    ASSERT_EQ(map.LastBlockLength(), 1024);
    for (int i = 0; i <= 1024; ++i) {
        ASSERT_EQ(map.At(i), i);
    }
}

TEST(TimeMap, ThreeQuartersDropsEveryFourthFrame) {
    TimeMap map;
    ASSERT_TRUE(map.Create(1024));
    map.Update(0.75f, 1024);
    const std::vector<int> counts = OutputPerFrame(map);
    const std::vector<int> head(counts.begin(), counts.begin() + 8);
    // Positions are i * 0.75 rounded down: 0, 0, 1, 2, 3, 3, 4, so frames 0 and 4 yield nothing.
    EXPECT_EQ(head, (std::vector<int>{0, 1, 1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(map.At(1024), 768);
}

TEST(TimeMap, BlockTotalsPerRatio) {
    const struct {
        float ratio;
        int frames;
        int total;
    } cases[] = {{0.5f, 1024, 512},
                 {2.0f, 1024, 2048},
                 {1.0f, 300, 300},
                 {1.0f, 5000, 1024},  // cut to the largest block
                 {1.0f / 6.0f, 1024, 170}};
    for (const auto& c : cases) {
        // A fresh map per case keeps one case's fraction out of the next. At 1/6 the total is 1024
        // * 10923 / 65536 = 170.67, cut to 170.
        TimeMap map;
        ASSERT_TRUE(map.Create(1024));
        map.Update(c.ratio, c.frames);
        EXPECT_EQ(map.At(map.LastBlockLength()), c.total) << c.ratio << " x " << c.frames;
    }
}

// The other stretcher tests take their expected totals from Step, so its
// rounding is pinned here by hand: half away from zero, not truncated.
TEST(TimeMap, StepRoundsTheRatioToTheNearest16Dot16) {
    const struct {
        float ratio;
        int step;
    } cases[] = {{1.0f, 65536},        {0.75f, 49152},       {2.0f, 131072},
                 {1.0f / 6.0f, 10923}, {1.0f / 1.5f, 43691}, {0.3f, 19661},
                 {1.0f / 3.0f, 21845}, {1.0f / 65536.0f, 1}, {0.4f / 65536.0f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TimeMap::Step(c.ratio), c.step) << c.ratio;
    }
    // Six hops at speed 6: 6144 * 10923 / 65536 is 1024.03, where a truncated step
    // would lose a frame.
    TimeMap map;
    ASSERT_TRUE(map.Create(1024));
    int total = 0;
    for (int b = 0; b < 6; ++b) {
        map.Update(1.0f / 6.0f, 1024);
        total += map.At(1024);
    }
    EXPECT_EQ(total, 1024);
}

TEST(TimeMap, FractionCarriesAcrossBlocksUntilReset) {
    TimeMap map;
    ASSERT_TRUE(map.Create(1024));
    const int step = TimeMap::Step(1.0f / 3.0f);
    EXPECT_EQ(step, 21845);
    long long total = 0;
    for (int b = 0; b < 7; ++b) {
        map.Update(1.0f / 3.0f, 1000);
        total += map.At(1000);
    }
    // 7000 * 21845 / 65536 is 2333.3. Without the carry, seven blocks of 333 would give 2331.
    EXPECT_EQ(total, 7000LL * step / 65536);

    map.Reset();
    EXPECT_EQ(map.LastBlockLength(), -1);
    map.Update(1.0f / 3.0f, 1);
    map.Update(1.0f / 3.0f, 1);
    map.Update(1.0f / 3.0f, 1);
    // Three steps of 21845 make 65535, one short of a whole frame, so any fraction left from
    // before would tip the third block to 1.
    EXPECT_EQ(map.At(1), 0) << "the fraction was not cleared by Reset";
}

}  // namespace
}  // namespace murmova
