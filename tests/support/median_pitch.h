#pragma once

// The pitch of speech, for tests that check a voice keeps its pitch through the stretcher
// or the whole engine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace murmova::testing {

namespace median_pitch_detail {

template <typename Sample>
double MedianPitch(std::span<const Sample> signal, int sampleRate, double minRms, int* voiced) {
    constexpr int kDecimation = 4;
    constexpr double kFullScale = std::is_integral_v<Sample> ? 32768.0 : 1.0;
    const double rate = static_cast<double>(sampleRate) / kDecimation;
    std::vector<double> x(signal.size() / kDecimation);
    for (size_t i = 0; i < x.size(); ++i) {
        double sum = 0.0;
        for (int d = 0; d < kDecimation; ++d) {
            sum += signal[i * kDecimation + d];
        }
        x[i] = sum / (kDecimation * kFullScale);
    }
    const int window = static_cast<int>(rate * 0.025);
    const int minLag = static_cast<int>(rate / 400), maxLag = static_cast<int>(rate / 70);
    const double minEnergy = minRms * minRms * window;
    std::vector<double> pitches;
    for (size_t start = 0; start + window + maxLag < x.size();
         start += static_cast<size_t>(rate / 100)) {
        const double* f = x.data() + start;
        double energy = 0.0;
        for (int i = 0; i < window; ++i) {
            energy += f[i] * f[i];
        }
        if (energy < minEnergy) {
            continue;
        }
        double best = 0.0;
        int bestLag = 0;
        for (int lag = minLag; lag <= maxLag; ++lag) {
            double cross = 0.0, lagged = 0.0;
            for (int i = 0; i < window; ++i) {
                cross += f[i] * f[i + lag];
                lagged += f[i + lag] * f[i + lag];
            }
            const double r = cross / std::sqrt(energy * lagged + 1e-12);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best > 0.6) {
            pitches.push_back(rate / bestLag);
        }
    }
    if (voiced != nullptr) {
        *voiced = static_cast<int>(pitches.size());
    }
    if (pitches.empty()) {
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

}  // namespace median_pitch_detail

// Median fundamental of the voiced 25 ms frames of `signal` (mono, sampleRate Hz), every
// 10 ms, by normalised autocorrelation between 70 and 400 Hz at a quarter of the rate
// (plenty for a voice, and sixteen times less work). Frames quieter than `minRms` (full
// scale 1; 16-bit samples count 32768 as full scale) or without a clear period are left
// out; *voiced, when given, counts the frames kept. 0 when none is.
inline double MedianPitch(std::span<const float> signal, int sampleRate, double minRms,
                          int* voiced = nullptr) {
    return median_pitch_detail::MedianPitch(signal, sampleRate, minRms, voiced);
}
inline double MedianPitch(std::span<const int16_t> signal, int sampleRate, double minRms,
                          int* voiced = nullptr) {
    return median_pitch_detail::MedianPitch(signal, sampleRate, minRms, voiced);
}

}  // namespace murmova::testing
