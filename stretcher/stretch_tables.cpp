#include "stretcher/stretch_tables.h"

#include <cmath>
#include <mutex>

namespace murmova {

namespace {

// Written only by FillCosTable; everything else reads it through kCosTable.
int16_t g_cosTable[kCosTableSize];

void FillCosTable() {
    const double turn_per_entry = 2.0 * M_PI * (1.0 / kCosTableSize);
    for (int i = 0; i < kCosTableSize; ++i) {
        const double p = 16383.0 * std::cos(i * turn_per_entry);
        g_cosTable[i] = static_cast<int16_t>(p > 0.0 ? p + 0.5 : p - 0.5);
    }
}

}  // namespace

const int16_t (&kCosTable)[kCosTableSize] = g_cosTable;

bool InitStretchTables() {
    // Once only: a second call while a stretcher runs on another thread must not
    // rewrite the table under its reader.
    static std::once_flag once;
    std::call_once(once, FillCosTable);
    return true;
}

void ReleaseStretchTables() {}

}  // namespace murmova
