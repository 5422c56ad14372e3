/*
 * Checks the conversion of radians to integer phase, where a half turn is 0x800000, and the Atan2
 * that stands in for the library's. The first is compared with a table of exact results, the
 * second with the double-precision library function over a full circle at several radii.
 */
#include "stretcher/phase24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murmova {
namespace {

TEST(Phase24, ConvertsRadiansTowardZero) {
    // One unit is 2 pi / 2^24, about 3.7e-7 rad, so -5e-7 is about -1.34 units and gives -1, while
    // 1e-7 is about 0.27 and gives 0. NaN must give 0.
    const struct {
        float radians;
        int phase;
    } cases[] = {{0.0f, 0},
                 {3.14159265f, 0x800000},
                 {-3.14159265f, -0x800000},
                 {1.57079633f, 0x400000},
                 {-1.57079633f, -0x400000},
                 {1e-7f, 0},
                 {-5e-7f, -1},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Phase24(c.radians), c.phase) << c.radians;
    }
}

// The measurements use Atan2 in place of atan2f: it must agree to well under one
// unit of 24-bit phase (3.7e-7 rad) everywhere, signed zeros included.
TEST(Phase24, Atan2AgreesWithTheLibrary) {
    double worst = 0.0;
    for (int i = 0; i < 360 * 8; ++i) {
        // Runs from -pi to just below pi in steps of an eighth of a degree.
        const double angle = (i - 360 * 4) * M_PI / (360 * 4);
        for (float radius : {1e-30f, 1e-6f, 1.0f, 5e4f}) {
            const float y = static_cast<float>(radius * std::sin(angle));
            const float x = static_cast<float>(radius * std::cos(angle));
            worst = std::max(worst, std::fabs(Atan2(y, x) - std::atan2(static_cast<double>(y),
                                                                       static_cast<double>(x))));
        }
    }
    EXPECT_LT(worst, 3e-7);
    for (float y : {0.0f, -0.0f}) {
        for (float x : {0.0f, -0.0f, 1.0f, -1.0f}) {
            EXPECT_EQ(Atan2(y, x), std::atan2(y, x)) << y << ", " << x;
            // 0.0 and -0.0 compare equal, so the sign needs its own check.
            EXPECT_EQ(std::signbit(Atan2(y, x)), std::signbit(std::atan2(y, x))) << y << ", " << x;
        }
    }
}

}  // namespace
}  // namespace murmova
