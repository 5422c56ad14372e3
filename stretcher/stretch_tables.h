#pragma once

#include <cstdint>

namespace murmova {

// Entries in one turn of the oscillators' cosine table; a 32-bit phase indexes it
// with its top 12 bits (phase >> kCosTableShift).
inline constexpr int kCosTableSize = 4096;
inline constexpr int kCosTableShift = 20;

// Q14 cosine: entry i is 16383 * cos(2 pi i / 4096), rounded half away from zero.
// Filled by InitStretchTables and only read afterwards: this view is read-only.
extern const int16_t (&kCosTable)[kCosTableSize];

// Builds the cosine table. Call once before any TimeStretcher processes; later
// calls change nothing. Returns false if the table cannot be built.
bool InitStretchTables();
// Counterpart of InitStretchTables; the table is static, so this does nothing.
void ReleaseStretchTables();

// Close to 1 / (pi - 3.12): oscillators between 3.12 and pi radians per frame fade
// linearly to silence instead of aliasing across the Nyquist frequency.
inline constexpr float kNyquistFadeScale = 46.3118019f;

}  // namespace murmova
