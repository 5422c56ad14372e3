/*
 * Finds utterances in a stream of 16-bit blocks by comparing a smoothed envelope with two levels:
 * a frame above the start level opens an utterance, and frames at or below half that level then
 * count as its quiet. The counters outlive a block, so an utterance can span many Process calls
 * until ResetState or its end returns them to zero.
 */
#include "engine/utterance_detector.h"

#include <algorithm>
#include <cmath>

namespace murmova {

float UtteranceDetector::StartLevel(int threshold) {
    // Divides by 20 because the result is an amplitude: threshold 25 gives -20 dB, which is 0.1 of
    // full scale.
    return static_cast<float>(std::pow(10.0, (-10.0 - 0.4 * threshold) / 20.0));
}

double UtteranceDetector::ThresholdForLevel(float levelDb) {
    return (-10.0 - static_cast<double>(levelDb)) / 0.4;
}

int UtteranceDetector::EndSilence(int sampleRate, float interval) {
    // Adding a half makes the cast round: 11025 Hz for 0.5 s gives 5512.5, hence 5513 frames.
    return static_cast<int>(static_cast<float>(sampleRate) * interval + 0.5f);
}

bool UtteranceDetector::Allocate(int sampleRate) {
    return follower_.Allocate(sampleRate);
}

void UtteranceDetector::Release() {
    follower_.Release();
}

void UtteranceDetector::ResetState() {
    silenceCount_ = 0;
    frameCount_ = 0;
    startOffset_ = 0;
    follower_.Reset();
}

UtteranceDetector::BlockResult UtteranceDetector::Process(const int16_t* samples, int frames,
                                                          int channels, float startLevel,
                                                          int endSilence, int longest,
                                                          const float* startLevels,
                                                          float* envelopes) {
    const float continueLevel = startLevel / 2.0f;
    BlockResult result;
    result.wasRecording = frameCount_ != 0;
    for (int k = 0; k < frames; ++k) {
        const float envelope = follower_.Follow(
            EnvelopeFollower::FrameValue(samples + static_cast<size_t>(k) * channels, channels));
        if (envelopes != nullptr) {
            envelopes[k] = envelope;
        }
        result.peakEnvelope = std::max(result.peakEnvelope, envelope);
        const float level = frameCount_ != 0         ? continueLevel
                            : startLevels != nullptr ? startLevels[k]
                                                     : startLevel;
        if (envelope > level) {
            if (frameCount_ == 0) {
                // Relative to this block, though the end may come several blocks later; the caller
                // has to remember which block this was.
                startOffset_ = k;
                result.detectedAt = k;
            }
            silenceCount_ = 0;
            ++frameCount_;
        } else if (frameCount_ != 0) {
            ++silenceCount_;
            ++frameCount_;
        }
        // Both limits are strict: with endSilence 3 the fourth quiet frame in a row ends the
        // utterance. The trailing quiet is left out of the length, so 10 counted frames with 4
        // quiet ones give 6.
        if (silenceCount_ > endSilence || frameCount_ > longest) {
            result.ended = true;
            result.endedAtLongest = silenceCount_ <= endSilence;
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
