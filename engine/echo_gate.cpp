#include "engine/echo_gate.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace murmova {

namespace {

// Segments of 10 ms: short enough that one holds a single peak of the echo.
constexpr int kSegmentsPerSecond = 100;
// The segments of the loudspeaker's history: the correlation's 4 s, its lags
// and the window of G, with room to spare (a power of two).
constexpr int kHistory = 512;
// G is the largest loudspeaker envelope of the segment that sounds with a frame
// and of the kWindowSegments before it.
constexpr int kWindowSegments = 15;
// The echo may come up to kLeadSegments earlier than placed and up to
// kMaxDelaySegments later.
constexpr int kLeadSegments = 15;
// The correlation's peak is broad, and the placements move by tens of ms: G
// reaches this far past the delay found.
constexpr int kSpreadSegments = 12;
constexpr int kMaxDelaySegments = 50;
// The correlation looks at the last 4 s, once half a second of them was loud,
// and trusts a peak of at least kClearCorrelation.
constexpr int kCorrelationSegments = 400;
constexpr int kMinLoudSegments = 50;
constexpr double kClearCorrelation = 0.6;
// The coupling's estimate looks at the last 3 s of loud segments, and trusts
// itself from 200 ms on.
constexpr int kEstimateSegments = 300;
constexpr int kSettleSegments = 20;
constexpr int kSettleUnknownSegments = 100;
// Below -40 dB of full scale the loudspeaker tells too little about the path.
constexpr float kLoud = 0.01f;
// The echo peaks just after the loudspeaker's envelope does and lags it
// elsewhere, so the ratio reaches the coupling only in a few segments.
constexpr float kPercentile = 0.9f;
// How far above the expected echo a frame must be to start an utterance.
constexpr float kMargin = 2.0f;
// What is assumed until the estimate settles, and the most it may say: 0 dB.
constexpr float kMaxCoupling = 1.0f;
// How far a block may be placed from where the one before it ended and still
// follow on from it: the jitter of the devices' reports, and the drift of a
// server whose clock runs slow (a PipeWire graph short of CPU ran 10 % slow).
constexpr int kToleranceMs = 100;
// Placed further away this many times in a row, the placement starts anew.
constexpr int kMissesToRestart = 3;

size_t HistoryIndex(int64_t segment) {
    return static_cast<size_t>(segment & (kHistory - 1));
}

// Walks the frames first to first + frames - 1 (not negative) in runs that end
// at a segment's end or at the last frame: run(offset, count, segment, closes),
// closes telling that the run ends its segment. A division per run, not per
// frame: the gate listens all the time.
template <typename Run>
void ForEachSegmentRun(int64_t first, int frames, int segmentFrames, Run&& run) {
    for (int k = 0; k < frames;) {
        const int64_t segment = (first + k) / segmentFrames;
        const int64_t segmentEnd = (segment + 1) * segmentFrames;
        const int count = static_cast<int>(std::min<int64_t>(frames - k, segmentEnd - first - k));
        run(k, count, segment, first + k + count == segmentEnd);
        k += count;
    }
}

}  // namespace

int64_t EchoGate::Placement::Place(int64_t measured, int frames, int64_t tolerance) {
    if (!started) {
        started = true;
        next = measured;
    } else if (const int64_t miss = measured - next; std::abs(miss) <= tolerance) {
        next += miss / 4;
        misses = 0;
    } else if (++misses >= kMissesToRestart) {
        next = measured;
        misses = 0;
        restarted = true;
    }
    const int64_t at = next;
    next += frames;
    return at;
}

bool EchoGate::Allocate(int sampleRate, int blockFrames) {
    Release();
    const size_t frames = static_cast<size_t>(blockFrames);
    const int segmentFrames = std::max(sampleRate / kSegmentsPerSecond, 1);
    const size_t followed = frames + static_cast<size_t>(kLeadSegments + 1) * segmentFrames;
    try {
        slots_ = std::make_unique<Slot[]>(kSlots);
        ring_ = std::make_unique<std::atomic<float>[]>(kSlots * frames);
        speakerEnvelopes_ = std::make_unique<float[]>(kHistory);
        speakerLevels_ = std::make_unique<float[]>(kHistory);
        microphoneLevels_ = std::make_unique<float[]>(kHistory);
        microphonePeaks_ = std::make_unique<float[]>(kHistory);
        recorded_ = std::make_unique<bool[]>(kHistory);
        speaker_ = std::make_unique<float[]>(followed);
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
    segmentFrames_ = segmentFrames;
    tolerance_ = static_cast<int64_t>(sampleRate) * kToleranceMs / 1000;
    Reset();
    return true;
}

void EchoGate::Release() {
    slots_.reset();
    ring_.reset();
    speakerEnvelopes_.reset();
    speakerLevels_.reset();
    microphoneLevels_.reset();
    microphonePeaks_.reset();
    recorded_.reset();
    speaker_.reset();
    levels_.reset();
    envelopes_.reset();
    ratios_.reset();
    sorted_.reset();
    follower_.Release();
    blockFrames_ = 0;
}

void EchoGate::Reset() {
    for (int i = 0; i < kSlots; ++i) {
        slots_[i].frames.store(0);
    }
    played_ = Placement{};
    nextSlot_ = 0;
    playedUntil_.store(0);
    playedRestarts_.store(0);
    playedRestartsSeen_ = 0;
    heard_ = Placement{};
    heardFrames_ = 0;
    offset_ = 0;
    followed_ = 0;
    follower_.Reset();
    segmentEnvelope_ = 0.0f;
    segmentLevel_ = 0.0f;
    std::fill_n(speakerEnvelopes_.get(), kHistory, 0.0f);
    std::fill_n(speakerLevels_.get(), kHistory, 0.0f);
    std::fill_n(microphoneLevels_.get(), kHistory, 0.0f);
    std::fill_n(microphonePeaks_.get(), kHistory, 0.0f);
    std::fill_n(recorded_.get(), kHistory, false);
    microphoneLevel_ = 0.0f;
    microphonePeak_ = 0.0f;
    microphoneRecorded_ = false;
    delay_ = kUnknown;
    candidate_ = kUnknown;
    ratioCount_ = 0;
    ratioNext_ = 0;
    coupling_ = kMaxCoupling;
}

void EchoGate::HearAfresh() {
    heard_ = Placement{};
    // Blocks are whole segments: the next one starts a segment.
    followed_ = heardFrames_;
    follower_.Reset();
    segmentEnvelope_ = 0.0f;
    segmentLevel_ = 0.0f;
    std::fill_n(speakerEnvelopes_.get(), kHistory, 0.0f);
    std::fill_n(speakerLevels_.get(), kHistory, 0.0f);
    std::fill_n(recorded_.get(), kHistory, true);
}

void EchoGate::Play(int64_t soundsAt, const int16_t* samples, int frames, int channels) {
    frames = std::clamp(frames, 0, blockFrames_);
    const int64_t first = played_.Place(soundsAt, frames, tolerance_);
    if (played_.restarted) {
        played_.restarted = false;
        playedRestarts_.fetch_add(1, std::memory_order_relaxed);
    }
    Slot& slot = slots_[nextSlot_];
    std::atomic<float>* const values = ring_.get() + static_cast<size_t>(nextSlot_) * blockFrames_;
    nextSlot_ = nextSlot_ + 1 == kSlots ? 0 : nextSlot_ + 1;
    // Odd before the first value changes, even again after the last: a reader
    // that saw the same even number before and after its copy saw no write.
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.first.store(first, std::memory_order_release);
    slot.frames.store(frames, std::memory_order_release);
    for (int k = 0; k < frames; ++k) {
        values[k].store(
            EnvelopeFollower::FrameValue(samples + static_cast<size_t>(k) * channels, channels),
            std::memory_order_release);
    }
    slot.sequence.store(sequence + 2, std::memory_order_release);
    if (first + frames > playedUntil_.load(std::memory_order_relaxed)) {
        playedUntil_.store(first + frames, std::memory_order_release);
    }
}

void EchoGate::Pause() {
    played_.started = false;
    played_.misses = 0;
}

void EchoGate::ReadSpeaker(int64_t first, int frames) {
    std::fill_n(speaker_.get(), frames, 0.0f);
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = slots_[i];
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            continue;
        }
        const int64_t slotFirst = slot.first.load(std::memory_order_acquire);
        const int64_t from = std::max(first, slotFirst);
        const int64_t to =
            std::min(first + frames, slotFirst + slot.frames.load(std::memory_order_acquire));
        if (from >= to) {
            continue;
        }
        const std::atomic<float>* const values =
            ring_.get() + static_cast<size_t>(i) * blockFrames_ + (from - slotFirst);
        float* const target = speaker_.get() + (from - first);
        // Acquire loads: the sequence read after them cannot be read before them.
        for (int64_t k = 0; k < to - from; ++k) {
            target[k] = values[k].load(std::memory_order_acquire);
        }
        if (slot.sequence.load(std::memory_order_acquire) != before) {
            std::fill_n(target, to - from, 0.0f);
        }
    }
}

void EchoGate::FollowSpeaker(int64_t end) {
    const int64_t begin = followed_;
    if (end <= begin) {
        return;
    }
    const int frames = static_cast<int>(end - begin);
    ReadSpeaker(begin + offset_, frames);
    ForEachSegmentRun(
        begin, frames, segmentFrames_, [this](int first, int count, int64_t segment, bool closes) {
            const float* const values = speaker_.get() + first;
            if (std::all_of(values, values + count, [](float x) { return x == 0.0f; })) {
                segmentEnvelope_ = std::max(segmentEnvelope_, follower_.FollowSilence(count));
            } else {
                for (int k = 0; k < count; ++k) {
                    segmentEnvelope_ = std::max(segmentEnvelope_, follower_.Follow(values[k]));
                    segmentLevel_ += std::fabs(values[k]);
                }
            }
            if (closes) {
                const size_t s = HistoryIndex(segment);
                speakerEnvelopes_[s] = segmentEnvelope_;
                speakerLevels_[s] = segmentLevel_ / static_cast<float>(segmentFrames_);
                segmentEnvelope_ = 0.0f;
                segmentLevel_ = 0.0f;
            }
        });
    followed_ = end;
}

float EchoGate::SpeakerLoudness(int64_t s) const {
    const int64_t newest = followed_ / segmentFrames_ - 1;
    const bool known = delay_ != kUnknown;
    const int64_t from = std::max({s - (known ? delay_ : kMaxDelaySegments) - kWindowSegments,
                                   int64_t{0}, newest - kHistory + 1});
    const int64_t to = std::min(s + (known ? kSpreadSegments - delay_ : kLeadSegments), newest);
    float loudness = 0.0f;
    for (int64_t j = from; j <= to; ++j) {
        loudness = std::max(loudness, speakerEnvelopes_[HistoryIndex(j)]);
    }
    return loudness;
}

void EchoGate::KeepMicrophone(const int16_t* samples, int channels, int idleFrames) {
    bool learnt = false;
    ForEachSegmentRun(heardFrames_, blockFrames_, segmentFrames_,
                      [&](int first, int count, int64_t segment, bool closes) {
                          for (int k = first; k < first + count; ++k) {
                              microphoneLevel_ += std::fabs(EnvelopeFollower::FrameValue(
                                  samples + static_cast<size_t>(k) * channels, channels));
                              microphonePeak_ = std::max(microphonePeak_, envelopes_[k]);
                          }
                          microphoneRecorded_ = microphoneRecorded_ || first + count > idleFrames;
                          if (closes) {
                              const size_t s = HistoryIndex(segment);
                              microphoneLevels_[s] =
                                  microphoneLevel_ / static_cast<float>(segmentFrames_);
                              microphonePeaks_[s] = microphonePeak_;
                              recorded_[s] = microphoneRecorded_;
                              microphoneLevel_ = 0.0f;
                              microphonePeak_ = 0.0f;
                              microphoneRecorded_ = false;
                              learnt = LearnSegment(segment) || learnt;
                          }
                      });
    if (learnt) {
        UpdateCoupling();
    }
}

void EchoGate::EstimateDelay() {
    const int64_t end =
        std::min(heardFrames_ / segmentFrames_, followed_ / segmentFrames_ - kLeadSegments);
    const int64_t begin = std::max(end - kCorrelationSegments, int64_t{kMaxDelaySegments});
    int loud = 0;
    for (int64_t i = begin; i < end; ++i) {
        loud += speakerEnvelopes_[HistoryIndex(i)] >= kLoud ? 1 : 0;
    }
    if (loud < kMinLoudSegments) {
        return;
    }
    double best = kClearCorrelation;
    int lag = kUnknown;
    for (int l = -kLeadSegments; l <= kMaxDelaySegments; ++l) {
        double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
        for (int64_t i = begin; i < end; ++i) {
            if (recorded_[HistoryIndex(i)]) {
                continue;
            }
            const double x = microphoneLevels_[HistoryIndex(i)];
            const double y = speakerLevels_[HistoryIndex(i - l)];
            n += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
        const double spread = (n * sxx - sx * sx) * (n * syy - sy * sy);
        if (spread <= 0.0) {
            continue;
        }
        const double correlation = (n * sxy - sx * sy) / std::sqrt(spread);
        if (correlation > best) {
            best = correlation;
            lag = l;
        }
    }
    // Twice the same peak, within a segment, before the delay changes.
    if (lag != kUnknown && candidate_ != kUnknown && std::abs(lag - candidate_) <= 1 &&
        (delay_ == kUnknown || std::abs(lag - delay_) > 1)) {
        delay_ = lag;
        // What was learnt against the old delay's G does not hold for the new
        // one; the segments kept tell the coupling at once. Assuming 0 dB until
        // new ones come in would make the gate deaf to a voice meanwhile, and
        // teach it that voice as echo.
        RelearnCoupling();
    }
    candidate_ = lag;
}

void EchoGate::ForgetDelay() {
    delay_ = kUnknown;
    candidate_ = kUnknown;
    std::fill_n(recorded_.get(), kHistory, true);
    // The coupling learnt holds until a new estimate settles: the devices'
    // figures jumped, not the room, and G now spans all the echo may take.
    ratioCount_ = 0;
    ratioNext_ = 0;
}

bool EchoGate::LearnSegment(int64_t segment) {
    if (recorded_[HistoryIndex(segment)]) {
        return false;
    }
    const float loudness = SpeakerLoudness(segment);
    if (loudness < kLoud) {
        return false;
    }
    ratios_[ratioNext_] = microphonePeaks_[HistoryIndex(segment)] / loudness;
    ratioNext_ = ratioNext_ + 1 == kEstimateSegments ? 0 : ratioNext_ + 1;
    ratioCount_ = std::min(ratioCount_ + 1, kEstimateSegments);
    return true;
}

void EchoGate::RelearnCoupling() {
    ratioCount_ = 0;
    ratioNext_ = 0;
    // Unless the segments kept tell it: against a narrower G than the old
    // delay's, the old estimate may say too little.
    coupling_ = kMaxCoupling;
    const int64_t newest = heardFrames_ / segmentFrames_ - 1;
    for (int64_t s = std::max(newest - kEstimateSegments + 1, int64_t{0}); s <= newest; ++s) {
        LearnSegment(s);
    }
    UpdateCoupling();
}

void EchoGate::UpdateCoupling() {
    // While the delay is not known, G leads the echo by up to the whole span it
    // may take, and the segments before the echo arrives say 0: a second of
    // them makes the percentile stand above those. Until then the coupling
    // stays as it was.
    if (ratioCount_ < (delay_ == kUnknown ? kSettleUnknownSegments : kSettleSegments)) {
        return;
    }
    std::copy_n(ratios_.get(), ratioCount_, sorted_.get());
    float* const rank = sorted_.get() + static_cast<int>(kPercentile * (ratioCount_ - 1));
    std::nth_element(sorted_.get(), rank, sorted_.get() + ratioCount_);
    coupling_ = std::min(*rank, kMaxCoupling);
}

UtteranceDetector::BlockResult EchoGate::Detect(UtteranceDetector& detector, int64_t heardAt,
                                                const int16_t* samples, int channels,
                                                float startLevel, int endSilence, int longest) {
    offset_ = heard_.Place(heardAt, blockFrames_, tolerance_) - heardFrames_;
    const uint32_t playedRestarts = playedRestarts_.load(std::memory_order_relaxed);
    if (heard_.restarted || playedRestarts != playedRestartsSeen_) {
        heard_.restarted = false;
        playedRestartsSeen_ = playedRestarts;
        ForgetDelay();
    }
    // The loudspeaker up to the block's end, and ahead of it as far as played.
    const int64_t blockEnd = heardFrames_ + blockFrames_;
    const int64_t ahead = std::min(blockEnd + kLeadSegments * segmentFrames_,
                                   playedUntil_.load(std::memory_order_acquire) - offset_);
    FollowSpeaker(std::max(blockEnd, ahead / segmentFrames_ * segmentFrames_));

    const float gain = kMargin * coupling_;
    ForEachSegmentRun(heardFrames_, blockFrames_, segmentFrames_,
                      [&](int first, int count, int64_t segment, bool) {
                          std::fill_n(levels_.get() + first, count,
                                      std::max(startLevel, gain * SpeakerLoudness(segment)));
                      });
    const UtteranceDetector::BlockResult result =
        detector.Process(samples, blockFrames_, channels, startLevel, endSilence, longest,
                         levels_.get(), envelopes_.get());
    // Only frames before anything was being recorded tell the echo alone.
    const int idleFrames = result.wasRecording      ? 0
                           : result.detectedAt >= 0 ? result.detectedAt
                                                    : blockFrames_;
    KeepMicrophone(samples, channels, idleFrames);
    heardFrames_ += blockFrames_;
    EstimateDelay();
    return result;
}

}  // namespace murmova
