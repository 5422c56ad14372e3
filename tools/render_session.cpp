#include "tools/render_session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/audio_engine.h"
#include "engine/simulated_audio.h"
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

}  // namespace

bool RenderSession::Run(const Reader& read, const Writer& write, const RenderSettings& settings,
                        RenderResult* result) {
    RenderTarget target;
    Streams streams(read, write, target);
    // The clock is stepped on this thread: each tick records an input block,
    // runs the capture handler, plays an output block and runs the refill, with
    // no hand-over between threads.
    SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
    sim.SetSource(
        [&](int64_t first, int16_t* out, int frames) { streams.Record(first, out, frames); });
    sim.SetSink(
        [&](int64_t, const int16_t* samples, int frames) { streams.Play(samples, frames); });
    if (settings.echo) {
        sim.SetAcousticPath({settings.echo->couplingDb,
                             static_cast<int>(std::lround(settings.echo->delayMs * kRate / 1000)),
                             SimulatedAudio::SmallRoom(kRate)});
    }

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
    return target.Collect(result);
}

}  // namespace murmova
