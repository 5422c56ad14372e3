/*
 * Checks the table of stretcher settings per sample rate, then the lookup that picks a row for a
 * rate, and finally that StretchCore and TimeStretcher take their sizes from that row. Rows, banks
 * and bands are lists that end in a kConfigEnd entry, so the tests walk them to that mark.
 */
#include <gtest/gtest.h>

#include "stretcher/rate_config.h"
#include "stretcher/stretch_core.h"
#include "stretcher/time_stretcher.h"

namespace murmova {
namespace {

TEST(RateConfig, RowsAscendAndEachHasOneBankCoveringItsBins) {
    const struct {
        int rate;
        int frameSize;
        int groups;
    } expected[] = {{11025, 512, 64},   {22050, 1024, 128}, {44100, 2048, 214},
                    {48000, 2048, 214}, {88200, 4096, 342}, {96000, 4096, 342}};
    int rows = 0;
    for (const RateConfig* row = kRateConfigs; row->sampleRate != kConfigEnd; ++row, ++rows) {
        // Stops the walk before expected[rows] is read past its end, should the table grow or lose
        // its end mark.
        ASSERT_LT(rows, 6);
        SCOPED_TRACE(row->sampleRate);
        EXPECT_EQ(row->sampleRate, expected[rows].rate);
        EXPECT_EQ(row->frameSize, expected[rows].frameSize);
        EXPECT_EQ(row->hopShift, 0);
        ASSERT_NE(row->banks[0].subHops, kConfigEnd);
        EXPECT_EQ(row->banks[1].subHops, kConfigEnd);
        EXPECT_EQ(row->banks[0].subHops, 6);
        const BandSpec* bands = row->banks[0].bands;
        EXPECT_EQ(CountGroups(bands), expected[rows].groups);
        EXPECT_EQ(CountBins(bands), row->frameSize / 2);
        // Bands are half-open ranges of bins, so each must begin where the one before ended.
        // Together they run from 0 to half the frame size, 1024 bins for a frame of 2048.
        int next = 0;
        for (const BandSpec* b = bands; b->first != kConfigEnd; ++b) {
            EXPECT_EQ(b->first, next) << "gap or overlap";
            EXPECT_GT(b->end, b->first);
            next = b->end;
        }
        EXPECT_EQ(next, row->frameSize / 2);
    }
    EXPECT_EQ(rows, 6);
}

// The cases sit on and just past row boundaries: 11025 gets its own row, 11026 moves up to 22050,
// and 96001 is above the last row and gets null.
TEST(RateConfig, ChoosesTheFirstRowAtOrAboveTheRate) {
    const struct {
        int rate;
        int row;  // 0 when no row serves it
    } cases[] = {{8000, 11025},  {11025, 11025}, {11026, 22050}, {32000, 44100},
                 {44100, 44100}, {44101, 48000}, {96000, 96000}, {96001, 0}};
    for (const auto& c : cases) {
        const RateConfig* row = FindRateConfig(c.rate);
        EXPECT_EQ(row ? row->sampleRate : 0, c.row) << c.rate;
    }
}

TEST(StretchCore, HopAndCapacityFollowTheRowAndMaxRatio) {
    ASSERT_TRUE(InitStretchTables());
    // The hop is half the frame of the chosen row, so 8000 uses the 11025 row and gets 512 / 2 =
    // 256. Each capacity is maxRatio * hop + 16: at 48000 with ratio 3, 3 * 1024 + 16 = 3088.
    const struct {
        int rate;
        int maxRatio;
        int hop;
        int capacity;
    } cases[] = {{44100, 2, 1024, 2064}, {32000, 2, 1024, 2064}, {8000, 2, 256, 528},
                 {22050, 1, 512, 528},   {48000, 3, 1024, 3088}, {96000, 2, 2048, 4112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        StretchCore core;
        ASSERT_TRUE(core.Create(c.rate, 1, c.maxRatio));
        EXPECT_EQ(core.HopLength(), c.hop);
        EXPECT_EQ(core.FrameSize(), 2 * c.hop);
        EXPECT_EQ(core.Capacity(), c.capacity);
        ASSERT_EQ(core.BankCount(), 1);
        EXPECT_EQ(core.Bank(0).Capacity(), c.capacity);

        TimeStretcher stretcher;
        ASSERT_TRUE(stretcher.Create(c.rate, 1, c.maxRatio));
        // One Process call takes at most one hop of input.
        EXPECT_EQ(stretcher.MaxInput(), c.hop);
    }
}

TEST(StretchCore, RefusesImpossibleConfigurations) {
    StretchCore core;
    EXPECT_FALSE(core.Create(96001, 1, 2));
    EXPECT_FALSE(core.Create(44100, 0, 2));
    EXPECT_FALSE(core.Create(44100, 1, 0));
    EXPECT_FALSE(core.Create(44100, 1, 1 << 20));  // ratio no longer fits 16.16
    // The same core went through all four refusals, and none may leave it marked as initialised.
    EXPECT_FALSE(core.Initialised());
}

}  // namespace
}  // namespace murmova
