#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stretcher/time_stretcher.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

using namespace std::chrono_literals;

// The engine on the free-running simulated device: real device threads, the
// input and output handlers running at the same time, parameters changed and
// the engine closed while they run. Built to be checked by ThreadSanitizer.
class FreeRunningEngine {
  public:
    explicit FreeRunningEngine(std::vector<int16_t> input) : input_(std::move(input)) {
        sim.SetSource([this](int64_t first, int16_t* out, int frames) {
            for (int i = 0; i < frames; ++i) {
                out[i] = input_[(first + i) % input_.size()];
            }
        });
        sim.SetSink([this](int64_t, const int16_t* samples, int frames) {
            for (int i = 0; i < frames; ++i) {
                peak_ = std::max<int>(peak_, std::abs(samples[i]));
            }
        });
    }
    ~FreeRunningEngine() { engine.Close(); }

    bool Open() {
        InitStretchTables();
        return engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                           &params.interval, &params.speed);
    }
    // Waits (in real time, generously) until done() holds.
    template <typename Done>
    bool WaitFor(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // Loudest sample played; read only after Close.
    int Peak() const { return peak_; }

    SimulatedAudio sim{SimulatedAudio::Mode::kFreeRunning};
    Params params;
    RecordingTarget target;
    CAudioEngine engine{&sim};

  private:
    std::vector<int16_t> input_;
    int peak_ = 0;
};

std::vector<int16_t> SpeechWithPause() {
    return Signal().Quiet(kBlock).Append(LoadSpeech()).Quiet(kRate).Samples();
}

TEST(FreeRunningEngine, HearsAndPlaysSpeechWhileParametersChange) {
    FreeRunningEngine e(SpeechWithPause());
    e.params.repeat = 1;
    ASSERT_TRUE(e.Open());
    int turn = 0;
    const bool heard = e.WaitFor([&] {
        ++turn;
        e.params.speed = turn % 2 == 0 ? 2.0f : 3.0f;
        e.params.volume = 80 + turn % 40;
        e.params.interval = turn % 3 == 0 ? 0.3f : 0.25f;
        return e.target.Utterances().size() >= 3;
    });
    ASSERT_TRUE(heard);
    e.engine.Close();
    const int posted = e.target.Total();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(e.target.Total(), posted);
    EXPECT_GT(e.Peak(), 1000);
    EXPECT_EQ(e.target.malformed.load(), 0);
    const std::vector<int> playback = e.target.playback.Snapshot();
    EXPECT_NE(std::find(playback.begin(), playback.end(), 1), playback.end());
}

// Paused and resumed again and again while both device threads run, the engine ends up
// hearing and playing speech as before; closing while paused ends the pause.
TEST(FreeRunningEngine, PausesAndResumesWhileAudioFlows) {
    FreeRunningEngine e(SpeechWithPause());
    ASSERT_TRUE(e.Open());
    for (int round = 0; round < 20; ++round) {
        const int start = e.target.playback.count.load();
        e.engine.SetPaused(round % 2 == 0);
        ASSERT_TRUE(e.WaitFor([&] { return e.target.playback.count.load() > start + 3; }));
    }
    ASSERT_FALSE(e.engine.IsPaused());
    const size_t heard = e.target.Utterances().size();
    ASSERT_TRUE(e.WaitFor([&] { return e.target.Utterances().size() >= heard + 2; }));
    e.engine.SetPaused(true);
    e.engine.Close();
    EXPECT_FALSE(e.engine.IsPaused());
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
    EXPECT_EQ(e.target.malformed.load(), 0);
}

TEST(FreeRunningEngine, OpensAndClosesWhileAudioFlows) {
    FreeRunningEngine e(SpeechWithPause());
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(e.Open());
        const int start = e.target.Total();
        ASSERT_TRUE(e.WaitFor([&] { return e.target.Total() > start + 20 * (round + 1); }));
        e.engine.Close();
        EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
    }
}

TEST(FreeRunningEngine, ClosesAfterTheDeviceVanished) {
    FreeRunningEngine e(SpeechWithPause());
    ASSERT_TRUE(e.Open());
    ASSERT_TRUE(e.WaitFor([&] { return e.target.Total() > 10; }));
    e.sim.Vanish();
    e.engine.Close();
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
}

// A stream that fails while the handlers run and works again: the engine hears
// and plays speech again afterwards, and the target heard the outage.
TEST(FreeRunningEngine, HearsAndPlaysAgainAfterAStreamFailedMidStream) {
    for (const bool input : {true, false}) {
        FreeRunningEngine e(SpeechWithPause());
        SimulatedAudio::Faults faults;
        (input ? faults.inputOutageAt : faults.outputOutageAt) = 20;
        faults.outageTicks = 30;
        e.sim.SetFaults(faults);
        ASSERT_TRUE(e.Open());
        ASSERT_TRUE(e.WaitFor([&] { return e.target.device.Snapshot().size() == 2; }));
        const size_t heard = e.target.Utterances().size();
        const int played = e.target.playback.count.load();
        ASSERT_TRUE(e.WaitFor([&] {
            const std::vector<int> playback = e.target.playback.Snapshot();
            return e.target.Utterances().size() > heard &&
                   std::find(playback.begin() + played, playback.end(), 1) != playback.end();
        }));
        e.engine.Close();
        EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0})) << input;
        EXPECT_EQ(e.target.malformed.load(), 0);
    }
}

}  // namespace
}  // namespace murmova::test
