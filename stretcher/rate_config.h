#pragma once

namespace murmova {

// The static configuration rows of the stretcher, one per sample rate. Every list
// ends with a record whose first field is kConfigEnd.
inline constexpr int kConfigEnd = -1;

// A run of spectrum bins [first, end) that an oscillator bank cuts into groups of
// `width` bins from `first` upward (the last group may be narrower).
struct BandSpec {
    int first;
    int end;
    int width;
};

struct BankConfig {
    int subHops;  // measurement points per hop; a value below 2 counts as 1
    const BandSpec* bands;
};

struct RateConfig {
    int sampleRate;  // the row serves every rate up to this one
    int frameSize;   // N, samples per analysis frame
    int hopShift;    // hop length m = N >> (hopShift + 1)
    const BankConfig* banks;
};

// The rows in ascending order of sampleRate, ended by a kConfigEnd row.
extern const RateConfig kRateConfigs[];

// The first row whose key is at least sampleRate; null above the last row.
const RateConfig* FindRateConfig(int sampleRate);

// Groups that a band list yields, and bins it covers, counted up to its terminator.
int CountGroups(const BandSpec* bands);
int CountBins(const BandSpec* bands);

}  // namespace murmova
