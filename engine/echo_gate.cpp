#include "engine/echo_gate.h"

#include <algorithm>
#include <new>

namespace murmova {

namespace {

// Segments of 10 ms: short enough that one holds a single peak of the echo.
constexpr int kSegmentsPerSecond = 100;
// The estimate looks at the last 3 s of loud segments, and trusts itself from 200 ms on.
constexpr int kEstimateSegments = 300;
constexpr int kSettleSegments = 20;
// Below -40 dB of full scale the loudspeaker tells too little about the path.
constexpr float kLoud = 0.01f;
// The echo peaks just after the loudspeaker's envelope does and lags it
// elsewhere, so the ratio reaches the coupling only in a few segments.
constexpr float kPercentile = 0.9f;
// How far above the expected echo a frame must be to start an utterance.
constexpr float kMargin = 2.0f;
// What is assumed until the estimate settles, and the most it may say: 0 dB.
constexpr float kMaxCoupling = 1.0f;

}  // namespace

bool EchoGate::Allocate(int sampleRate, int blockFrames) {
    Release();
    const size_t frames = static_cast<size_t>(blockFrames);
    try {
        slots_ = std::make_unique<Slot[]>(kSlots);
        ring_ = std::make_unique<std::atomic<float>[]>(kSlots * frames);
        speaker_ = std::make_unique<float[]>(frames);
        levels_ = std::make_unique<float[]>(frames);
        envelopes_ = std::make_unique<float[]>(frames);
        ratios_ = std::make_unique<float[]>(kEstimateSegments);
        sorted_ = std::make_unique<float[]>(kEstimateSegments);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    if (!follower_.Allocate(sampleRate)) {
        Release();
        return false;
    }
    blockFrames_ = blockFrames;
    segmentFrames_ = std::max(sampleRate / kSegmentsPerSecond, 1);
    Reset();
    return true;
}

void EchoGate::Release() {
    slots_.reset();
    ring_.reset();
    speaker_.reset();
    levels_.reset();
    envelopes_.reset();
    ratios_.reset();
    sorted_.reset();
    follower_.Release();
    blockFrames_ = 0;
}

void EchoGate::Reset() {
    for (int i = 0; i < kSlots && slots_; ++i) {
        slots_[i].block.store(-1);
    }
    follower_.Reset();
    window_.fill(0.0f);
    windowNext_ = 0;
    windowMax_ = 0.0f;
    segmentMax_ = 0.0f;
    followPosition_ = 0;
    ratioCount_ = 0;
    ratioNext_ = 0;
    learnPosition_ = 0;
    segmentUsable_ = true;
    segmentRatio_ = 0.0f;
    coupling_ = kMaxCoupling;
}

void EchoGate::Play(int64_t block, const int16_t* samples, int channels) {
    Slot& slot = slots_[static_cast<size_t>(block % kSlots)];
    std::atomic<float>* const values = ring_.get() + (block % kSlots) * blockFrames_;
    // Odd before the first value changes, even again after the last: a reader
    // that saw the same even number before and after its copy saw no write.
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.block.store(block, std::memory_order_release);
    for (int k = 0; k < blockFrames_; ++k) {
        values[k].store(
            EnvelopeFollower::FrameValue(samples + static_cast<size_t>(k) * channels, channels),
            std::memory_order_release);
    }
    slot.sequence.store(sequence + 2, std::memory_order_release);
}

void EchoGate::ReadSpeaker(int64_t block) {
    const Slot& slot = slots_[static_cast<size_t>(block % kSlots)];
    const std::atomic<float>* const values = ring_.get() + (block % kSlots) * blockFrames_;
    const uint32_t before = slot.sequence.load(std::memory_order_acquire);
    bool whole = before % 2 == 0 && slot.block.load(std::memory_order_acquire) == block;
    if (whole) {
        // Acquire loads: the sequence read after them cannot be read before them.
        for (int k = 0; k < blockFrames_; ++k) {
            speaker_[k] = values[k].load(std::memory_order_acquire);
        }
        whole = slot.sequence.load(std::memory_order_acquire) == before;
    }
    if (!whole) {
        std::fill_n(speaker_.get(), blockFrames_, 0.0f);
    }
}

void EchoGate::FollowSpeaker(float startLevel) {
    const float gain = kMargin * coupling_;
    for (int k = 0; k < blockFrames_; ++k) {
        segmentMax_ = std::max(segmentMax_, follower_.Follow(speaker_[k]));
        const float loudness = std::max(windowMax_, segmentMax_);
        speaker_[k] = loudness;
        levels_[k] = std::max(startLevel, gain * loudness);
        if (++followPosition_ == segmentFrames_) {
            window_[windowNext_] = segmentMax_;
            windowNext_ = windowNext_ + 1 == kWindowSegments ? 0 : windowNext_ + 1;
            windowMax_ = *std::max_element(window_.begin(), window_.end());
            segmentMax_ = 0.0f;
            followPosition_ = 0;
        }
    }
}

void EchoGate::Learn(int idleFrames) {
    bool added = false;
    for (int k = 0; k < blockFrames_; ++k) {
        const float loudness = speaker_[k];
        if (k < idleFrames && loudness >= kLoud) {
            // Divides only for a new largest ratio.
            if (envelopes_[k] > segmentRatio_ * loudness) {
                segmentRatio_ = envelopes_[k] / loudness;
            }
        } else {
            segmentUsable_ = false;
        }
        if (++learnPosition_ == segmentFrames_) {
            if (segmentUsable_) {
                ratios_[ratioNext_] = segmentRatio_;
                ratioNext_ = ratioNext_ + 1 == kEstimateSegments ? 0 : ratioNext_ + 1;
                ratioCount_ = std::min(ratioCount_ + 1, kEstimateSegments);
                added = true;
            }
            segmentUsable_ = true;
            segmentRatio_ = 0.0f;
            learnPosition_ = 0;
        }
    }
    if (added) {
        UpdateCoupling();
    }
}

void EchoGate::UpdateCoupling() {
    if (ratioCount_ < kSettleSegments) {
        coupling_ = kMaxCoupling;
        return;
    }
    std::copy_n(ratios_.get(), ratioCount_, sorted_.get());
    float* const rank = sorted_.get() + static_cast<int>(kPercentile * (ratioCount_ - 1));
    std::nth_element(sorted_.get(), rank, sorted_.get() + ratioCount_);
    coupling_ = std::min(*rank, kMaxCoupling);
}

UtteranceDetector::BlockResult EchoGate::Detect(UtteranceDetector& detector, int64_t block,
                                                const int16_t* samples, int channels,
                                                float startLevel, int endSilence, int longest) {
    ReadSpeaker(block);
    FollowSpeaker(startLevel);
    const UtteranceDetector::BlockResult result =
        detector.Process(samples, blockFrames_, channels, startLevel, endSilence, longest,
                         levels_.get(), envelopes_.get());
    // Only frames before anything was being recorded tell the echo alone.
    Learn(result.wasRecording ? 0 : result.detectedAt >= 0 ? result.detectedAt : blockFrames_);
    return result;
}

}  // namespace murmova
