#include "tools/render_session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/audio_engine.h"
#include "engine/simulated_audio.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

namespace {

constexpr int kBlock = CAudioEngine::kBlockLength;

// Records the notifications block by block and decides when the render is
// over. The clock runs with the input's completion handled before the output's,
// so in every tick the capture side has published before the refill looks.
class RenderTarget : public NotificationTarget {
  public:
    RenderTarget(int64_t inputFrames, int64_t maxBlocks)
        : inputBlocks_((inputFrames + kBlock - 1) / kBlock),
          maxBlocks_(maxBlocks),
          recording_(maxBlocks + 8, 0),
          playback_(maxBlocks + 8, 0) {}

    void PostNotification(int code, int lParam) override {
        std::lock_guard lock(mutex_);
        if (code == WM_RECORDING_STATE) {
            Record(recording_, recordingBlocks_, lParam);
            return;
        }
        // The refill of block b follows the capture of block b in the same tick.
        const int64_t block = playbackBlocks_;
        Record(playback_, playbackBlocks_, lParam);
        const bool inputDone = block + 1 >= inputBlocks_;
        const bool idle = lParam == 0 && block < recordingBlocks_ && recording_[block] == 0;
        if (lastBlock_ < 0 && inputDone && (idle || block + 1 >= maxBlocks_)) {
            lastBlock_ = block;
            changed_.notify_all();
        }
    }

    void OnUtterance(const UtteranceInfo& info) override {
        std::lock_guard lock(mutex_);
        utterances_.push_back(info);
    }

    // Waits for the last block that matters; the output runs two blocks past it,
    // as the device still holds what was queued before.
    int64_t WaitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return lastBlock_ >= 0; });
        return lastBlock_;
    }

    void Collect(int64_t lastBlock, RenderResult* result) {
        std::lock_guard lock(mutex_);
        result->utterances = utterances_;
        result->recording = Spans(recording_, lastBlock + 1);
        result->playback = Spans(playback_, lastBlock + 1);
    }

  private:
    static void Record(std::vector<uint8_t>& log, int64_t& count, int lParam) {
        if (count < static_cast<int64_t>(log.size())) {
            log[count] = static_cast<uint8_t>(lParam);
        }
        ++count;
    }

    static std::vector<BlockSpan> Spans(const std::vector<uint8_t>& log, int64_t blocks) {
        std::vector<BlockSpan> spans;
        for (int64_t b = 0; b < blocks; ++b) {
            if (log[b] == 0) {
                continue;
            }
            if (!spans.empty() && spans.back().second == b) {
                spans.back().second = b + 1;
            } else {
                spans.emplace_back(b, b + 1);
            }
        }
        return spans;
    }

    const int64_t inputBlocks_;
    const int64_t maxBlocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> recording_;
    std::vector<uint8_t> playback_;
    int64_t recordingBlocks_ = 0;
    int64_t playbackBlocks_ = 0;
    int64_t lastBlock_ = -1;
    std::vector<UtteranceInfo> utterances_;
};

}  // namespace

bool RenderSession::Run(const std::vector<int16_t>& input, const RenderSettings& settings,
                        RenderResult* result) {
    const auto inputFrames = static_cast<int64_t>(input.size());
    RenderTarget target(inputFrames, (inputFrames + kBlock - 1) / kBlock + kMaxTailBlocks);

    std::mutex outputMutex;
    std::condition_variable outputGrew;
    std::vector<int16_t> output;
    SimulatedAudio sim(SimulatedAudio::Mode::kFreeRunning, SimulatedAudio::Order::kInputFirst);
    sim.SetSource([&](int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            out[i] = first + i < inputFrames ? input[first + i] : int16_t{0};
        }
    });
    sim.SetSink([&](int64_t, const int16_t* samples, int frames) {
        std::lock_guard lock(outputMutex);
        output.insert(output.end(), samples, samples + frames);
        outputGrew.notify_all();
    });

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
    const int64_t lastBlock = target.WaitForEnd();
    const auto frames = static_cast<size_t>((lastBlock + 3) * kBlock);
    {
        std::unique_lock lock(outputMutex);
        outputGrew.wait(lock, [&] { return output.size() >= frames; });
    }
    engine.Close();
    // The clock has stopped with the input: the sink is no longer called.
    output.resize(frames);
    result->output = std::move(output);
    target.Collect(lastBlock, result);
    return true;
}

}  // namespace murmova
