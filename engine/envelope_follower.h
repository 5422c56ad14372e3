#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace murmova {

// The loudness of a signal frame by frame, as the utterance detector hears it:
// a short raised-cosine smoothing, then an envelope that follows rises at once
// and decays over 0.3 s. Full scale is 1.0.
//
// Not synchronised: one thread feeds it. Follow allocates nothing.
class EnvelopeFollower {
  public:
    // The value of one frame of channels interleaved samples, full scale 1.0.
    static float FrameValue(const int16_t* frame, int channels) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += frame[c];
        }
        return static_cast<float>(sum) / 32768.0f / static_cast<float>(channels);
    }

    // Allocates the smoothing taps for sampleRate; false on failure (nothing held).
    bool Allocate(int sampleRate);
    void Release();
    // A zero envelope with the release for the sample rate, and an empty
    // smoothing ring: nothing followed before counts any more (after a pause,
    // the frames heard before it would otherwise sound in the first ones after).
    void Reset();

    // Takes the next frame's value and returns the envelope after it.
    float Follow(float x) {
        float* const coefficients = filter_.get();
        float* const ring = coefficients + taps_;
        ring[ringPosition_] = x;
        float y = 0.0f;
        for (int j = 0, index = ringPosition_; j < taps_; ++j) {
            y += ring[index] * coefficients[j];
            index = index + 1 == taps_ ? 0 : index + 1;
        }
        ringPosition_ = ringPosition_ + 1 == taps_ ? 0 : ringPosition_ + 1;

        const float magnitude = std::fabs(y);
        const float coefficient = magnitude > envelope_ ? attack_ : release_;
        envelope_ = magnitude - (magnitude - envelope_) * coefficient;
        if (envelope_ < kFloor) {
            envelope_ = 0.0f;
        }
        return envelope_;
    }

    // Follows frames of digital silence as that many Follow(0.0f) would and
    // returns the largest envelope among them: at no cost once everything
    // followed has died away (a loudspeaker waiting for the next phrase), as an
    // empty ring's place does not matter.
    float FollowSilence(int frames) {
        float largest = 0.0f;
        if (envelope_ == 0.0f && std::all_of(filter_.get() + taps_, filter_.get() + 2 * taps_,
                                             [](float x) { return x == 0.0f; })) {
            return largest;
        }
        for (int k = 0; k < frames; ++k) {
            largest = std::max(largest, Follow(0.0f));
        }
        return largest;
    }

    float Envelope() const { return envelope_; }
    int Taps() const { return taps_; }
    const float* Coefficients() const { return taps_ != 0 ? filter_.get() : nullptr; }

  private:
    // In digital silence the envelope decays toward 0 and, after about 30 s,
    // into subnormal numbers, which cost a hundred times more per operation on
    // most CPUs. Far below any level that matters, it is simply 0.
    static constexpr float kFloor = 1e-20f;

    float envelope_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    // taps_ coefficients, then the ring of the latest taps_ inputs.
    std::unique_ptr<float[]> filter_;
    int taps_ = 0;
    int ringPosition_ = 0;
    int sampleRate_ = 0;
};

}  // namespace murmova
