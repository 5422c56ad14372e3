#include "engine/utterance_detector.h"

#include <cmath>
#include <new>
#include <numbers>

namespace murmova {

namespace {

// In digital silence the envelope decays toward 0 and, after about 30 s, into
// subnormal numbers, which cost a hundred times more per operation on most
// CPUs. Far below any start level, it is simply 0.
constexpr float kEnvelopeFloor = 1e-20f;

}  // namespace

float UtteranceDetector::StartLevel(int threshold) {
    return static_cast<float>(std::pow(10.0, (-10.0 - 0.4 * threshold) / 20.0));
}

int UtteranceDetector::EndSilence(int sampleRate, float interval) {
    return static_cast<int>(static_cast<float>(sampleRate) * interval + 0.5f);
}

bool UtteranceDetector::Allocate(int sampleRate) {
    Release();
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
        for (int i = 0; i < taps; ++i) {
            filter_[i] /= sum;
        }
    }
    ringPosition_ = 0;
    return true;
}

void UtteranceDetector::Release() {
    filter_.reset();
    taps_ = 0;
}

void UtteranceDetector::ResetState() {
    envelope_ = 0.0f;
    silenceCount_ = 0;
    attack_ = 0.0f;
    frameCount_ = 0;
    startOffset_ = 0;
    release_ = static_cast<float>(std::exp(-1.0 / (0.3 * sampleRate_)));
}

UtteranceDetector::BlockResult UtteranceDetector::Process(const int16_t* samples, int frames,
                                                          int channels, float startLevel,
                                                          int endSilence, int longest) {
    const float continueLevel = startLevel / 2.0f;
    float* const coefficients = filter_.get();
    float* const ring = coefficients + taps_;
    BlockResult result;
    result.wasRecording = frameCount_ != 0;
    for (int k = 0; k < frames; ++k) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            sum += samples[static_cast<size_t>(k) * channels + c];
        }
        ring[ringPosition_] = static_cast<float>(sum) / 32768.0f / static_cast<float>(channels);
        float y = 0.0f;
        for (int j = 0, index = ringPosition_; j < taps_; ++j) {
            y += ring[index] * coefficients[j];
            index = index + 1 == taps_ ? 0 : index + 1;
        }
        ringPosition_ = ringPosition_ + 1 == taps_ ? 0 : ringPosition_ + 1;

        const float magnitude = std::fabs(y);
        const float coefficient = magnitude > envelope_ ? attack_ : release_;
        envelope_ = magnitude - (magnitude - envelope_) * coefficient;
        if (envelope_ < kEnvelopeFloor) {
            envelope_ = 0.0f;
        }

        const bool loud = envelope_ > (frameCount_ == 0 ? startLevel : continueLevel);
        if (loud) {
            if (frameCount_ == 0) {
                startOffset_ = k;
                result.detectedAt = k;
            }
            silenceCount_ = 0;
            ++frameCount_;
        } else if (frameCount_ != 0) {
            ++silenceCount_;
            ++frameCount_;
        }
        if (silenceCount_ > endSilence || frameCount_ > longest) {
            result.ended = true;
            result.length = frameCount_ - silenceCount_;
            result.startOffset = startOffset_;
            frameCount_ = 0;
            silenceCount_ = 0;
            startOffset_ = 0;
            break;
        }
    }
    result.recordingNow = frameCount_ != 0;
    return result;
}

}  // namespace murmova
