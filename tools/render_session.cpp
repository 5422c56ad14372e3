#include "tools/render_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/repeat_plan.h"
#include "engine/simulated_audio.h"
#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

namespace {

constexpr int kBlock = CAudioEngine::kBlockLength;
constexpr int kRate = CAudioEngine::kSampleRate;
constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();

// Records the notifications block by block and decides when the render is
// over. In every tick the capture side has published before the refill looks.
class RenderTarget : public NotificationTarget {
  public:
    void PostNotification(int code, int lParam) override {
        std::lock_guard lock(mutex_);
        if (code == WM_RECORDING_STATE) {
            Record(recording_, recordingBlocks_++, lParam);
            return;
        }
        // The device's and the room's states are no blocks.
        if (code != WM_PLAYBACK_STATE) {
            return;
        }
        // The refill of block b follows the capture of block b in the same tick.
        const int64_t block = playbackBlocks_++;
        Record(playback_, block, lParam);
        const bool inputDone = inputBlocks_ != kUnknown && block + 1 >= inputBlocks_;
        const bool idle = lParam == 0 && block < recordingBlocks_ && !Covers(recording_, block);
        if (lastBlock_ < 0 && inputDone && (idle || block + 1 >= inputBlocks_ + kMaxTail)) {
            lastBlock_ = block;
        }
    }

    void OnUtterance(const UtteranceInfo& info) override {
        std::lock_guard lock(mutex_);
        utterances_.push_back(info);
    }

    void InputEnded(int64_t frames) {
        std::lock_guard lock(mutex_);
        inputBlocks_ = (frames + kBlock - 1) / kBlock;
    }

    // Frames of output the render needs: it runs two blocks past the last one
    // that matters, as the device still holds what was queued before.
    int64_t OutputFrames() {
        std::lock_guard lock(mutex_);
        return lastBlock_ < 0 ? kUnknown : (lastBlock_ + 3) * kBlock;
    }

    void Finish(bool failed) {
        std::lock_guard lock(mutex_);
        failed_ = failed;
        finished_ = true;
    }

    bool Finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // False if a stream failed.
    bool Collect(RenderResult* result) {
        std::lock_guard lock(mutex_);
        result->utterances = std::move(utterances_);
        result->recording = std::move(recording_);
        result->playback = std::move(playback_);
        return !failed_;
    }

  private:
    static constexpr int64_t kMaxTail = RenderSession::kMaxTailBlocks;

    // Adds block to the spans if lParam is 1; blocks past the last one are left out.
    void Record(std::vector<BlockSpan>& spans, int64_t block, int lParam) const {
        if (lParam == 0 || (lastBlock_ >= 0 && block > lastBlock_)) {
            return;
        }
        if (!spans.empty() && spans.back().second == block) {
            spans.back().second = block + 1;
        } else {
            spans.emplace_back(block, block + 1);
        }
    }

    static bool Covers(const std::vector<BlockSpan>& spans, int64_t block) {
        for (auto span = spans.rbegin(); span != spans.rend() && span->second > block; ++span) {
            if (span->first <= block) {
                return true;
            }
        }
        return false;
    }

    std::mutex mutex_;
    int64_t inputBlocks_ = kUnknown;
    int64_t recordingBlocks_ = 0;
    int64_t playbackBlocks_ = 0;
    int64_t lastBlock_ = -1;
    bool finished_ = false;
    bool failed_ = false;
    std::vector<BlockSpan> recording_;
    std::vector<BlockSpan> playback_;
    std::vector<UtteranceInfo> utterances_;
};

// The device's ends of the two streams. The input is read one sample ahead, so
// that its end is known in the tick of the block that holds its last sample, as
// the end condition needs.
class Streams {
  public:
    Streams(const RenderSession::Reader& read, const RenderSession::Writer& write,
            RenderTarget& target)
        : read_(read), write_(write), target_(target) {}

    void Record(int64_t first, int16_t* out, int frames) {
        int done = 0;
        if (!inputEnded_ && !target_.Finished()) {
            // Frames the device let pass without a buffer are dropped.
            while (position_ < first && !inputEnded_) {
                position_ +=
                    Take(out, static_cast<int>(std::min<int64_t>(frames, first - position_)));
            }
            done = inputEnded_ ? 0 : Take(out, frames);
            if (!inputEnded_ && done == frames) {
                hasNext_ = Take(&next_, 1) == 1;
            }
            position_ += done;
            if (inputEnded_) {
                target_.InputEnded(position_);
            }
        }
        std::fill(out + done, out + frames, int16_t{0});
    }

    void Play(const int16_t* samples, int frames) {
        if (outputDone_) {
            return;
        }
        const int64_t needed = target_.OutputFrames();
        const int n = static_cast<int>(std::min<int64_t>(frames, needed - written_));
        if (!write_(samples, n)) {
            outputDone_ = true;
            target_.Finish(true);
            return;
        }
        written_ += n;
        if (written_ >= needed) {
            outputDone_ = true;
            target_.Finish(false);
        }
    }

  private:
    // Up to frames samples of the input; fewer marks its end (or a failure).
    int Take(int16_t* out, int frames) {
        int n = 0;
        if (hasNext_ && frames > 0) {
            out[n++] = next_;
            hasNext_ = false;
        }
        const int got = n < frames ? read_(out + n, frames - n) : 0;
        if (got < 0) {
            target_.Finish(true);
        }
        n += std::max(got, 0);
        inputEnded_ = inputEnded_ || n < frames;
        return n;
    }

    const RenderSession::Reader& read_;
    const RenderSession::Writer& write_;
    RenderTarget& target_;
    int64_t position_ = 0;
    bool inputEnded_ = false;
    int16_t next_ = 0;
    bool hasNext_ = false;
    int64_t written_ = 0;
    bool outputDone_ = false;
};

// The input as the drill hears it: read once from the reader, and able to go
// back over its latest frames, which it keeps in a ring.
class InputTape {
  public:
    explicit InputTape(const RenderSession::Reader& read) : read_(read), ring_(kRingFrames) {}

    // Up to frames samples from the position on; fewer marks the end of the
    // input, negative a failure.
    int Take(int16_t* out, int frames) {
        int done = 0;
        while (done < frames && position_ < readEnd_) {
            out[done++] = ring_[static_cast<size_t>(position_++ % kRingFrames)];
        }
        if (done == frames || ended_) {
            return done;
        }
        const int got = read_(out + done, frames - done);
        if (got < 0) {
            return -1;
        }
        for (int i = 0; i < got; ++i) {
            ring_[static_cast<size_t>((readEnd_ + i) % kRingFrames)] = out[done + i];
        }
        readEnd_ += got;
        position_ = readEnd_;
        ended_ = got < frames - done;
        return done + got;
    }

    // Goes back to frame position, which the ring must still hold.
    void Rewind(int64_t position) {
        position_ = std::clamp(position, readEnd_ - kRingFrames, position_);
    }

    int64_t Position() const { return position_; }
    bool Ended() const { return ended_ && position_ == readEnd_; }

  private:
    // The quiet that ends the longest utterance, and the block in which it ends.
    static constexpr int64_t kRingFrames =
        static_cast<int64_t>(kParameters.interval.maximum * kRate) + 2 * kBlock;

    const RenderSession::Reader& read_;
    std::vector<int16_t> ring_;
    int64_t position_ = 0;
    int64_t readEnd_ = 0;
    bool ended_ = false;
};

// The drill's device ends and the engine's notifications. The stepped clock
// makes every call on the thread that runs the render, in this order within a
// tick: Record, the recording state (with OnUtterance before it), Play, the
// playback state.
class Drill : public NotificationTarget {
  public:
    Drill(const RenderSession::Reader& read, const RenderSession::Writer& write,
          const RenderSettings& settings)
        : input_(read),
          write_(write),
          plays_(RepeatPlays(settings.repeat)),
          pause_(UtteranceDetector::EndSilence(kRate, settings.interval)),
          gapFrames_(settings.gapSeconds
                         ? static_cast<int64_t>(std::lround(*settings.gapSeconds * kRate))
                         : -1) {}

    void Record(int64_t first, int16_t* out, int frames) {
        int done = 0;
        if (!waiting_ && !finished_ && recordingBlocks_ < kLongestBlocks) {
            if (!feeding_) {
                feeding_ = true;
                feedStart_ = input_.Position();
                deviceOffset_ = first - feedStart_;
            }
            done = input_.Take(out, frames);
            if (done < 0) {
                Finish(true);
                done = 0;
            }
        }
        std::fill(out + done, out + frames, int16_t{0});
    }

    void OnUtterance(const UtteranceInfo& info) override {
        // The input goes on after the phrase from the utterance's end, which
        // the detector has heard only as quiet so far.
        // Its envelope may outlast the input by the silence heard after it.
        const int64_t end = std::min(info.endFrame - deviceOffset_, input_.Position());
        input_.Rewind(end);
        phrases_.push_back(
            {{std::max(info.phraseStart - deviceOffset_, feedStart_), end}, {}, {0, 0}});
        phraseLengths_.push_back(info.phraseLength);
        waiting_ = true;
        feeding_ = false;
        refilled_ = false;
    }

    void PostNotification(int code, int lParam) override {
        if (code == WM_RECORDING_STATE) {
            recording_ = lParam != 0;
            recordingBlocks_ = recording_ ? recordingBlocks_ + 1 : 0;
            return;
        }
        if (code != WM_PLAYBACK_STATE) {
            return;
        }
        refills_[refillCount_++ % kQueued] = lParam != 0;
        if (waiting_ && lParam == 0) {
            // The plays are over (or a phrase without frames had none).
            waiting_ = false;
            if (!refilled_) {
                phrases_.pop_back();
                phraseLengths_.pop_back();
            }
        }
        refilled_ = refilled_ || lParam != 0;
        const bool quiet = input_.Ended() && !waiting_ && !recording_ && lParam == 0;
        quietRefills_ = quiet ? quietRefills_ + 1 : 0;
        // The device still holds the refills before this one: the last phrase
        // has reached the output once as many quiet ones followed it.
        if (quietRefills_ > kQueued && !finished_) {
            Finish(false);
        }
    }

    void Play(int64_t first, const int16_t* samples, int frames) {
        // The block plays what the refill kQueued ticks before filled.
        const int64_t refill = first / kBlock - kQueued;
        const bool playing = refill >= 0 && refills_[refill % kQueued];
        if (finished_) {
            return;
        }
        if (playing) {
            if (!inPhrase_) {
                inPhrase_ = true;
                silences_.clear();
                firstSound_ = -1;
                lastSound_ = -1;
            }
            Follow(samples, frames);
            Write(samples, frames);
        } else if (inPhrase_) {
            inPhrase_ = false;
            EndPhrase();
        }
    }

    bool Finished() const { return finished_; }

    // False if a stream failed.
    bool Collect(RenderResult* result) {
        result->phrases = std::move(phrases_);
        return !failed_;
    }

  private:
    // Buffers the output device holds: a refill is played this many ticks later.
    static constexpr int kQueued = 3;
    // An utterance that reaches the engine's longest ends there, its sound cut
    // off, and the next begins at once, interrupting its plays. So the input
    // waits before: the utterance ends in the quiet that follows (the longest
    // quiet that ends one, and a second for the envelope to fall), and the
    // input goes on where it stopped, as the next utterance.
    static constexpr int64_t kLongestBlocks =
        (CAudioEngine::kCapacity - static_cast<int64_t>(kParameters.interval.maximum * kRate) -
         kRate) /
        kBlock;

    void Finish(bool failed) {
        failed_ = failed_ || failed;
        finished_ = true;
    }

    void Write(const int16_t* samples, int64_t frames) {
        if (!failed_ && !write_(samples, static_cast<int>(frames))) {
            Finish(true);
        }
        written_ += frames;
    }

    // Notes where the phrase's output sounds, and each silence between two
    // sounds long enough to be the pause between two plays.
    void Follow(const int16_t* samples, int frames) {
        for (int i = 0; i < frames; ++i) {
            if (samples[i] == 0) {
                continue;
            }
            const int64_t at = written_ + i;
            if (firstSound_ < 0) {
                firstSound_ = at;
            } else if (at - lastSound_ - 1 >= pause_) {
                silences_.emplace_back(lastSound_ + 1, at);
            }
            lastSound_ = at;
        }
    }

    // The plays are what the plays-1 longest silences part; then the gap.
    void EndPhrase() {
        DrillPhrase& phrase = phrases_[playedPhrases_];
        const int64_t length = phraseLengths_[playedPhrases_];
        ++playedPhrases_;
        if (firstSound_ < 0) {
            return;
        }
        const auto longer = [](const FrameSpan& a, const FrameSpan& b) {
            return a.second - a.first > b.second - b.first;
        };
        const size_t parts = std::min(silences_.size(), static_cast<size_t>(plays_ - 1));
        std::stable_sort(silences_.begin(), silences_.end(), longer);
        silences_.resize(parts);
        std::sort(silences_.begin(), silences_.end());
        int64_t start = firstSound_;
        for (const FrameSpan& silence : silences_) {
            phrase.plays.emplace_back(start, silence.first);
            start = silence.second;
        }
        phrase.plays.emplace_back(start, lastSound_ + 1);
        const int64_t gap = gapFrames_ >= 0 ? gapFrames_ : length;
        const int64_t quietSoFar = written_ - (lastSound_ + 1);
        for (int64_t left = gap - quietSoFar; left > 0;) {
            const int64_t n = std::min<int64_t>(left, kBlock);
            Write(kSilence.data(), n);
            left -= n;
        }
        phrase.gap = {lastSound_ + 1, written_};
    }

    static constexpr std::array<int16_t, kBlock> kSilence{};

    InputTape input_;
    const RenderSession::Writer& write_;
    const int plays_;
    const int pause_;
    const int64_t gapFrames_;

    // The input: whether it waits for the plays, and where the current stretch
    // of it began, in input frames and as device time less input frames.
    bool waiting_ = false;
    bool feeding_ = false;
    int64_t feedStart_ = 0;
    int64_t deviceOffset_ = 0;
    bool recording_ = false;
    int64_t recordingBlocks_ = 0;
    // Whether the waiting phrase has had a refill that played it.
    bool refilled_ = false;
    std::array<bool, kQueued> refills_{};
    int64_t refillCount_ = 0;
    int quietRefills_ = 0;

    // The output.
    int64_t written_ = 0;
    bool inPhrase_ = false;
    int64_t firstSound_ = -1;
    int64_t lastSound_ = -1;
    std::vector<FrameSpan> silences_;
    size_t playedPhrases_ = 0;
    std::vector<DrillPhrase> phrases_;
    std::vector<int32_t> phraseLengths_;

    bool finished_ = false;
    bool failed_ = false;
};

// Runs the engine on sim, stepped on this thread, until finished says so.
// False if the engine cannot be opened.
template <typename Target>
bool RunEngine(SimulatedAudio& sim, Target& target, const RenderSettings& settings) {
    std::atomic<float> speed{settings.speed};
    std::atomic<float> interval{settings.interval};
    std::atomic<int32_t> repeat{settings.repeat};
    std::atomic<int32_t> threshold{settings.threshold};
    std::atomic<int32_t> volume{settings.volume};
    InitStretchTables();
    CAudioEngine engine(&sim);
    if (!engine.Open(&target, &volume, &threshold, &repeat, &interval, &speed)) {
        return false;
    }
    while (!target.Finished()) {
        sim.Step();
    }
    engine.Close();
    return true;
}

}  // namespace

bool RenderSession::Run(const Reader& read, const Writer& write, const RenderSettings& settings,
                        RenderResult* result) {
    // The clock is stepped on this thread: each tick records an input block,
    // runs the capture handler, plays an output block and runs the refill, with
    // no hand-over between threads.
    SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
    if (settings.drill) {
        Drill drill(read, write, settings);
        sim.SetSource(
            [&](int64_t first, int16_t* out, int frames) { drill.Record(first, out, frames); });
        sim.SetSink([&](int64_t first, const int16_t* samples, int frames) {
            drill.Play(first, samples, frames);
        });
        return RunEngine(sim, drill, settings) && drill.Collect(result);
    }
    RenderTarget target;
    Streams streams(read, write, target);
    sim.SetSource(
        [&](int64_t first, int16_t* out, int frames) { streams.Record(first, out, frames); });
    sim.SetSink(
        [&](int64_t, const int16_t* samples, int frames) { streams.Play(samples, frames); });
    if (settings.echo) {
        sim.SetAcousticPath({settings.echo->couplingDb,
                             static_cast<int>(std::lround(settings.echo->delayMs * kRate / 1000)),
                             SimulatedAudio::SmallRoom(kRate)});
    }
    return RunEngine(sim, target, settings) && target.Collect(result);
}

}  // namespace murmova
