/*
 * Builds the normalised smoothing window and clears the follower's state; Allocate must be
 * followed by Reset, which alone derives release_ from the sample rate.
 */
#include "engine/envelope_follower.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace murmova {

bool EnvelopeFollower::Allocate(int sampleRate) {
    Release();
    // 44100 Hz gives 6 taps; rates below 7350 would give 0, hence the minimum of 1.
    const int taps = sampleRate / 7350 < 1 ? 1 : sampleRate / 7350;
    try {
        filter_ = std::make_unique<float[]>(2 * static_cast<size_t>(taps));
    } catch (const std::bad_alloc&) {
        return false;
    }
    taps_ = taps;
    sampleRate_ = sampleRate;
    float sum = 0.0f;
    for (int i = 0; i < taps; ++i) {
        filter_[i] = static_cast<float>(
            0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5 - taps / 2.0) / (taps + 1)));
        sum += filter_[i];
    }
    if (sum > 0.0f) {
        // Weights summing to 1 let a steady input through at its own level.
        for (int i = 0; i < taps; ++i) {
            filter_[i] /= sum;
        }
    }
    ringPosition_ = 0;
    return true;
}

void EnvelopeFollower::Release() {
    filter_.reset();
    taps_ = 0;
}

void EnvelopeFollower::Reset() {
    envelope_ = 0.0f;
    attack_ = 0.0f;
    // Per-frame factor: after 0.3 s of silence about 37% (1/e) remains.
    release_ = static_cast<float>(std::exp(-1.0 / (0.3 * sampleRate_)));
    std::fill_n(filter_.get() + taps_, taps_, 0.0f);
}

}  // namespace murmova
