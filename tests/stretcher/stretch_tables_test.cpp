/*
 * Checks the shared cosine table and the float sine window against exact values, symmetry and the
 * math library. The cosine tests call InitStretchTables before they read the table, which is
 * global to the program, while the window tests each build their own object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stretcher/stretch_tables.h"
#include "stretcher/time_stretcher.h"
#include "stretcher/window_func.h"

namespace murmova {
namespace {

TEST(CosTable, HoldsQ14CosineAtTheQuarterTurns) {
    ASSERT_TRUE(InitStretchTables());
    const struct {
        int index;
        int value;
    } cases[] = {{0, 16383}, {512, 11585}, {1024, 0}, {2048, -16383}, {3072, 0}, {4095, 16383}};
    // Index 512 is an eighth of a turn: 16383 * cos(pi / 4) is 11584.53, stored as 11585.
    for (const auto& c : cases) {
        EXPECT_EQ(kCosTable[c.index], c.value) << "entry " << c.index;
    }
}

TEST(CosTable, IsSymmetricAndRoundedHalfAwayFromZero) {
    ASSERT_TRUE(InitStretchTables());
    // Entry 0 has no partner, since its mirror index would be one past the end.
    for (int i = 1; i < kCosTableSize; ++i) {
        ASSERT_EQ(kCosTable[i], kCosTable[kCosTableSize - i]) << "entry " << i;
        const double exact = 16383.0 * std::cos(2.0 * M_PI * i / kCosTableSize);
        ASSERT_LE(std::fabs(kCosTable[i] - exact), 0.5) << "entry " << i;
    }
}

TEST(CosTable, SecondInitKeepsTheTable) {
    ASSERT_TRUE(InitStretchTables());
    ASSERT_TRUE(InitStretchTables());
    EXPECT_EQ(kCosTable[0], 16383);
    // One release after two inits must leave the table filled.
    ReleaseStretchTables();
    EXPECT_EQ(kCosTable[2048], -16383);
}

TEST(WindowFunc, SineWindowPeaksAtOneAndIsSymmetric) {
    WindowFunc w;
    ASSERT_TRUE(w.Create(2048));
    ASSERT_EQ(w.Size(), 2048);
    EXPECT_EQ(w.Table()[0], 0.0f);
    EXPECT_EQ(w.Table()[1024], 1.0f);
    EXPECT_EQ(w.Table()[1], w.Table()[2047]);
    EXPECT_NEAR(w.Table()[512], std::sqrt(0.5), 1e-7);
    // Starts at 1 because the mirror of entry 0 would be index 2048, outside the table.
    for (int i = 1; i < 2048; ++i) {
        ASSERT_EQ(w.Table()[i], w.Table()[2048 - i]) << i;
    }
}

// The banks rely on two frames a hop apart weighting every point with
// sin^2 + cos^2 = 1.
TEST(WindowFunc, OverlappedSquaresAddUpToOne) {
    WindowFunc w;
    ASSERT_TRUE(w.Create(512));
    const int hop = 256;
    for (int i = 0; i < hop; ++i) {
        const float a = w.Table()[i];
        const float b = w.Table()[i + hop];
        ASSERT_NEAR(a * a + b * b, 1.0f, 1e-6f) << i;
    }
}

TEST(WindowFunc, SecondCreateReplacesTheTable) {
    WindowFunc w;
    ASSERT_TRUE(w.Create(2048));
    ASSERT_TRUE(w.Create(512));
    EXPECT_EQ(w.Size(), 512);
    EXPECT_EQ(w.Table()[256], 1.0f);
    EXPECT_EQ(w.Table()[1], w.Table()[511]);
    // A refused size also drops the table from the Create before it.
    EXPECT_FALSE(w.Create(0));
    EXPECT_EQ(w.Size(), 0);
    EXPECT_EQ(w.Table(), nullptr);
}

}  // namespace
}  // namespace murmova
