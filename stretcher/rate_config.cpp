/*
 * Holds the constant rows that map a sample rate to a frame size and band layout, with a lookup
 * and two counters that walk the lists up to their kConfigEnd record.
 */
#include "stretcher/rate_config.h"

namespace murmova {

namespace {

// Low bins in narrow groups keep voiced harmonics apart; the top octaves of the
// higher rates take wider groups, where the ear resolves less and cost matters more.
constexpr BandSpec kBands11025[] = {{0, 32, 4}, {32, 256, 4}, {kConfigEnd, 0, 0}};
constexpr BandSpec kBands22050[] = {{0, 32, 4}, {32, 512, 4}, {kConfigEnd, 0, 0}};
constexpr BandSpec kBands44100[] = {{0, 32, 4}, {32, 512, 4}, {512, 1024, 6}, {kConfigEnd, 0, 0}};
// Ending the 6-wide band at 1022 lets its 510 bins form 85 whole groups; the 1026 bins above leave
// a last group of 2.
constexpr BandSpec kBands88200[] = {
    {0, 32, 4}, {32, 512, 4}, {512, 1022, 6}, {1022, 2048, 8}, {kConfigEnd, 0, 0}};

constexpr BankConfig kBanks11025[] = {{6, kBands11025}, {kConfigEnd, nullptr}};
constexpr BankConfig kBanks22050[] = {{6, kBands22050}, {kConfigEnd, nullptr}};
constexpr BankConfig kBanks44100[] = {{6, kBands44100}, {kConfigEnd, nullptr}};
constexpr BankConfig kBanks88200[] = {{6, kBands88200}, {kConfigEnd, nullptr}};

}  // namespace

// The lookup takes the first match, so the rates must ascend: 32000 gets the 44100 row. Each row's
// bands cover frameSize / 2 bins.
const RateConfig kRateConfigs[] = {
    {11025, 512, 0, kBanks11025},  {22050, 1024, 0, kBanks22050}, {44100, 2048, 0, kBanks44100},
    {48000, 2048, 0, kBanks44100}, {88200, 4096, 0, kBanks88200}, {96000, 4096, 0, kBanks88200},
    {kConfigEnd, 0, 0, nullptr},
};

const RateConfig* FindRateConfig(int sampleRate) {
    for (const RateConfig* row = kRateConfigs; row->sampleRate != kConfigEnd; ++row) {
        if (row->sampleRate >= sampleRate) {
            return row;
        }
    }
    return nullptr;
}

int CountGroups(const BandSpec* bands) {
    int groups = 0;
    for (const BandSpec* b = bands; b->first != kConfigEnd; ++b) {
        // Rounds up so that a partial group counts: bins 512 to 1024 at width 6 give 517 / 6 = 86.
        groups += (b->end - b->first + b->width - 1) / b->width;
    }
    return groups;
}

int CountBins(const BandSpec* bands) {
    int bins = 0;
    for (const BandSpec* b = bands; b->first != kConfigEnd; ++b) {
        bins += b->end - b->first;
    }
    return bins;
}

}  // namespace murmova
