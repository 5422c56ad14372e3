#include "stretcher/stretch_tables.h"

#include <cmath>
#include <mutex>

#include "stretcher/time_stretcher.h"

namespace murmova {

int16_t kCosTable[kCosTableSize];

namespace {

void FillCosTable() {
    const double turn_per_entry = 2.0 * M_PI * (1.0 / kCosTableSize);
    for (int i = 0; i < kCosTableSize; ++i) {
        const double p = 16383.0 * std::cos(i * turn_per_entry);
        kCosTable[i] = static_cast<int16_t>(p > 0.0 ? p + 0.5 : p - 0.5);
    }
}

}  // namespace

bool InitStretchTables() {
    // Once only: a second call while a stretcher runs on another thread must not
    // rewrite the table under its reader.
    static std::once_flag once;
    std::call_once(once, FillCosTable);
    return true;
}

void ReleaseStretchTables() {}

}  // namespace murmova
