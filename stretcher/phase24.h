#pragma once

#include <cmath>

namespace murmova {

// Angles as 24-bit phase: signed integers in units of 1/2^24 turn.
inline constexpr float kPhase24PerRadian = 2670176.75f;     // 2^24 / (2 pi)
inline constexpr float kRadiansPerPhase24 = 3.7450704e-7f;  // 2 pi / 2^24

// An angle in radians (-pi to pi) as 24-bit phase, truncated toward zero.
// A non-finite angle (from a NaN sample) maps to 0.
inline int Phase24(float radians) {
    const float turns24 = std::fabs(radians) * kPhase24PerRadian;
    // Clamped before the conversion, which keeps it branch-free.
    const int magnitude = static_cast<int>(turns24 < 16777216.0f ? turns24 : 0.0f) & 0xFFFFFF;
    return radians >= 0.0f ? magnitude : -magnitude;
}

// atan2f for the group measurements, which take one per group and sub-hop:
// within 3e-7 radians of the library's (under one unit of 24-bit phase) at a
// fraction of its cost, and free of branches so that a loop over groups
// vectorises. Octant reduction, then the single-precision minimax polynomial for
// |t| <= tan(pi/8). Signed zeros give the library's results (0, +-pi).
inline float Atan2(float y, float x) {
    constexpr float kQuarterPi = 0.78539816f;
    constexpr float kHalfPi = 1.57079633f;
    constexpr float kPi = 3.14159265f;
    constexpr float kTanEighthPi = 0.41421356f;
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const bool steep = ay > ax;
    const float hi = steep ? ay : ax;
    const float lo = steep ? ax : ay;
    const float a = lo / (hi > 0.0f ? hi : 1.0f);  // 0 to 1; 0 for a zero vector
    const bool upper = a > kTanEighthPi;           // measured from pi/4
    const float from_quarter = (a - 1.0f) / (a + 1.0f);
    const float t = upper ? from_quarter : a;
    const float z = t * t;
    const float p = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                    3.33329491539e-1f;
    float r = p * z * t + t + (upper ? kQuarterPi : 0.0f);
    r = steep ? kHalfPi - r : r;
    r = std::signbit(x) ? kPi - r : r;
    return std::copysign(r, y);
}

}  // namespace murmova
