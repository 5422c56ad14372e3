// The cost of the engine's two device handlers per 100 ms block (the device's
// deadline is 200 ms; we want each under 1 ms), and the render tool's speed.

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/echo_gate.h"
#include "engine/notification_target.h"
#include "engine/simulated_audio.h"
#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"
#include "tools/render_session.h"

namespace murmova {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = CAudioEngine::kBlockLength;
constexpr int kRate = CAudioEngine::kSampleRate;

std::vector<int16_t> LoadSpeech() {
    SF_INFO info{};
    SNDFILE* file = sf_open(MURMOVA_BENCH_SPEECH, SFM_READ, &info);
    if (file == nullptr || info.channels != 1) {
        throw std::runtime_error("cannot read " MURMOVA_BENCH_SPEECH);
    }
    std::vector<int16_t> samples(info.frames);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

class PlayingState : public NotificationTarget {
  public:
    void PostNotification(int code, int lParam) override {
        if (code == WM_PLAYBACK_STATE) {
            playing.store(lParam == 1);
        }
    }
    std::atomic<bool> playing{false};
};

struct HandlerTimes {
    std::vector<double> capture;
    std::vector<double> playback;
};

// Steps the engine on the simulated device through speech repeated without end
// at speed, timing each handler: the input handler runs between the device's
// recording of a block and its playing of the next, the output handler after.
HandlerTimes TimeHandlers(float speed, int blocks) {
    const std::vector<int16_t> speech = LoadSpeech();
    std::vector<int16_t> input(kRate, 0);
    input.insert(input.end(), speech.begin(), speech.end());
    Clock::time_point recorded;
    Clock::time_point played;
    SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
    sim.SetSource([&](int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            out[i] = first + i < static_cast<int64_t>(input.size()) ? input[first + i] : 0;
        }
        recorded = Clock::now();
    });
    sim.SetSink([&](int64_t, const int16_t*, int) { played = Clock::now(); });
    std::atomic<int32_t> volume{100};
    std::atomic<int32_t> threshold{25};
    std::atomic<int32_t> repeat{10};
    std::atomic<float> interval{0.3f};
    std::atomic<float> speedValue{speed};
    PlayingState target;
    InitStretchTables();
    CAudioEngine engine(&sim);
    if (!engine.Open(&target, &volume, &threshold, &repeat, &interval, &speedValue)) {
        throw std::runtime_error("cannot open the engine");
    }
    HandlerTimes times;
    auto micros = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    const int warmUp = static_cast<int>(input.size() / kBlock) + 10;
    for (int b = 0; b < warmUp + blocks; ++b) {
        sim.Step();
        const Clock::time_point done = Clock::now();
        times.capture.push_back(micros(played - recorded));
        if (b >= warmUp && target.playing.load()) {
            times.playback.push_back(micros(done - played));
        }
    }
    engine.Close();
    return times;
}

void Report(benchmark::State& state, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["worst_us"] = times.back();
    state.counters["blocks"] = static_cast<double>(times.size());
}

void BM_CaptureBlock(benchmark::State& state) {
    for (auto _ : state) {
        Report(state, TimeHandlers(2.0f, 600).capture);
    }
}
BENCHMARK(BM_CaptureBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlaybackBlock(benchmark::State& state) {
    for (auto _ : state) {
        Report(state, TimeHandlers(static_cast<float>(state.range(0)), 600).playback);
    }
}
BENCHMARK(BM_PlaybackBlock)->DenseRange(1, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

// The echo gate's share of the capture handler: the detector alone over a
// block of speech, and with the gate, which also takes the block as the one
// the loudspeaker plays (the playback side's part). No frame starts an
// utterance, so the gate learns from every one.
void BM_DetectBlock(benchmark::State& state) {
    const bool gated = state.range(0) != 0;
    const std::vector<int16_t> speech = LoadSpeech();
    const int64_t blocks = static_cast<int64_t>(speech.size()) / kBlock;
    UtteranceDetector detector;
    EchoGate gate;
    if (!detector.Allocate(kRate) || !gate.Allocate(kRate, kBlock)) {
        throw std::runtime_error("out of memory");
    }
    detector.ResetState();
    const float neverReached = 2.0f;
    const int endSilence = UtteranceDetector::EndSilence(kRate, 0.3f);
    int64_t b = 0;
    for (auto _ : state) {
        const int16_t* block = speech.data() + (b % blocks) * kBlock;
        if (gated) {
            gate.Play(b * kBlock, block, kBlock, 1);
            benchmark::DoNotOptimize(gate.Detect(detector, b * kBlock, block, 1, neverReached,
                                                 endSilence, CAudioEngine::kCapacity));
        } else {
            benchmark::DoNotOptimize(detector.Process(block, kBlock, 1, neverReached, endSilence,
                                                      CAudioEngine::kCapacity));
        }
        ++b;
    }
}
BENCHMARK(BM_DetectBlock)->ArgName("gated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// murmova-render's engine run over 60 s of speech with pauses: seconds of
// audio per second of wall time.
void BM_RenderRealTimeFactor(benchmark::State& state) {
    const std::vector<int16_t> speech = LoadSpeech();
    std::vector<int16_t> input;
    while (input.size() < 60u * kRate) {
        input.insert(input.end(), speech.begin(), speech.end());
        input.insert(input.end(), kRate, 0);
    }
    input.resize(60u * kRate);
    RenderSettings settings;
    settings.repeat = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        size_t position = 0;
        auto read = [&](int16_t* out, int frames) {
            const size_t n = std::min<size_t>(frames, input.size() - position);
            std::copy_n(input.begin() + position, n, out);
            position += n;
            return static_cast<int>(n);
        };
        RenderResult result;
        if (!RenderSession::Run(
                read, [](const int16_t*, int) { return true; }, settings, &result)) {
            state.SkipWithError("cannot open the engine");
            return;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["realtime_factor"] = 60.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_RenderRealTimeFactor)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murmova

BENCHMARK_MAIN();
