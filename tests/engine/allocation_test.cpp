/*
 * Checks through the counters of counting_new that a failed Open gives back all it allocated and
 * that the running engine allocates nothing. Each test sets g_testThread, opens an engine and
 * compares counters before and after the stretch it cares about. Stepped tests count every
 * allocation, while the free-running one counts only those made off the test thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "stretcher/time_stretcher.h"
#include "tests/engine/counting_new.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

using namespace std::chrono_literals;

// Blocks currently held, not bytes. Only the difference between two readings matters.
long Live() {
    return g_allocations.load() - g_frees.load();
}

// The total must cover the leading quiet block and the speech, since the padding is what remains
// of frames.
std::vector<int16_t> SpeechInput(int frames) {
    Signal s;
    s.Quiet(kBlock).Append(LoadSpeech());
    s.Quiet(frames - s.Size());
    return s.Samples();
}

TEST(EngineAllocation, FailedAllocationAnywhereInOpenLeavesNothing) {
    g_testThread = std::this_thread::get_id();
    SteppedEngine e(Signal().Quiet(10 * kBlock).Samples(), 0);
    InitStretchTables();
    // A first successful Open measures how many attempts there are to fail.
    const long first = g_attempts.load();
    ASSERT_TRUE(e.Open());
    const long attempts = g_attempts.load() - first;
    e.engine.Close();
    ASSERT_GT(attempts, 1000);  // the stores alone take 2 x 604 blocks

    // Every allocation except those in the middle of the two store loops, which
    // all take the same path; of those, every 37th.
    for (long step = 0; step < attempts; ++step) {
        if (step > 20 && step < attempts - 80 && step % 37 != 0) {
            continue;
        }
        const long before = Live();
        // Attempts are numbered from 0, so step 0 fails the very next one. The reset to -1 comes
        // before the assertions, which may allocate themselves.
        g_failAt = g_attempts.load() + step;
        const bool opened = e.Open();
        g_failAt = -1;
        ASSERT_FALSE(opened) << step;
        ASSERT_FALSE(e.engine.IsOpen()) << step;
        ASSERT_EQ(e.sim.OpenDeviceCount(), 0) << step;
        ASSERT_EQ(Live(), before) << "allocation " << step << " failed, memory left";
    }
    ASSERT_TRUE(e.Open());
    e.Step(2);
    EXPECT_EQ(e.target.Total(), 4);
}

TEST(EngineAllocation, HandlersAllocateNothingOnTheSteppedDevice) {
    g_testThread = std::this_thread::get_id();
    const int ticks = 150;
    SteppedEngine e(SpeechInput(ticks * kBlock), ticks * kBlock);
    e.params.repeat = 2;
    ASSERT_TRUE(e.Open());
    // Read after Open, whose own allocations are allowed.
    const long before = g_allocations.load();
    e.Step(ticks);
    const long during = g_allocations.load() - before;
    EXPECT_EQ(during, 0);
    // Both handlers did their whole work: recording, publishing, playing.
    EXPECT_EQ(e.target.Utterances().size(), 1u);
    const std::vector<int> playback = e.target.playback.Snapshot();
    EXPECT_EQ(std::count(playback.begin(), playback.end(), 1) > 20, true);
}

// Pausing in the middle of the plays and resuming allocate nothing either, the paused blocks
// included.
TEST(EngineAllocation, PausingAndResumingAllocateNothing) {
    g_testThread = std::this_thread::get_id();
    const int ticks = 100;
    SteppedEngine e(SpeechInput(ticks * kBlock), 0);
    ASSERT_TRUE(e.Open());
    e.Step(45);
    ASSERT_EQ(e.target.playback.Snapshot().back(), 1) << "paused while playing";
    const long before = g_allocations.load();
    e.engine.SetPaused(true);
    e.Step(20);
    e.engine.SetPaused(false);
    // 45 and 20 steps are done, so 35 remain of the 100.
    e.Step(ticks - 65);
    EXPECT_EQ(g_allocations.load() - before, 0);
}

TEST(EngineAllocation, DeviceThreadsAllocateNothingWhenFreeRunning) {
    g_testThread = std::this_thread::get_id();
    const std::vector<int16_t> input = SpeechInput(8 * kRate);
    SimulatedAudio sim(SimulatedAudio::Mode::kFreeRunning);
    sim.SetSource([&](int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            // The input wraps round, so speech keeps coming until two utterances are recorded.
            out[i] = input[(first + i) % input.size()];
        }
    });
    Params params;
    RecordingTarget target;
    CAudioEngine engine(&sim);
    InitStretchTables();
    ASSERT_TRUE(engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                            &params.interval, &params.speed));
    const long before = g_deviceThreadAllocations.load();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (target.Utterances().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Read before Close, so that shutting down is not counted.
    const long onDeviceThreads = g_deviceThreadAllocations.load() - before;
    engine.Close();
    EXPECT_GE(target.Utterances().size(), 2u);
    EXPECT_EQ(onDeviceThreads, 0);
}

}  // namespace
}  // namespace murmova::test
