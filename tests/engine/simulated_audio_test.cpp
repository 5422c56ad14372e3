#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/simulated_audio.h"
#include "engine/wave_buffer_set.h"

// The device effects the engine relies on, on the simulated backend (they live
// in the buffer queue that the PortAudio backend shares).
namespace murmova::test {
namespace {

constexpr int kFrames = 4410;

struct Completions {
    std::mutex lock;  // held by a test to keep the handler waiting
    std::vector<WaveHeader*> order;
    std::vector<int16_t> firstSamples;
    std::atomic<int> count{0};
    // Whether the handler reads the buffer; not once its owner may have freed it.
    bool inspect = true;

    static void Handler(void* instance, WaveHeader* header) {
        auto* self = static_cast<Completions*>(instance);
        std::lock_guard guard(self->lock);
        self->order.push_back(header);
        if (self->inspect) {
            self->firstSamples.push_back(header->data[0]);
        }
        self->count.fetch_add(1);
    }
};

void CountingSource(int64_t first, int16_t* out, int frames) {
    for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<int16_t>((first + i) / kFrames);
    }
}

TEST(SimulatedAudio, GivesBuffersBackFullInQueueOrderOncePerQueueing) {
    SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
    sim.SetSource(CountingSource);
    Completions done;
    auto input = sim.OpenInput({}, &Completions::Handler, &done);
    ASSERT_TRUE(input);
    WaveBufferSet buffers;
    ASSERT_TRUE(buffers.Allocate(3, kFrames * 2));
    buffers.Prepare(*input);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(input->Queue(&buffers.Header(i)), WaveResult::kOk);
    }
    EXPECT_EQ(input->Queue(&buffers.Header(0)), WaveResult::kError);  // already queued
    ASSERT_EQ(input->Start(), WaveResult::kOk);
    sim.Step(2);
    ASSERT_EQ(done.count.load(), 2);
    EXPECT_EQ(done.order[0], &buffers.Header(0));
    EXPECT_EQ(done.order[1], &buffers.Header(1));
    // Each buffer holds the block of device time it was filled in, all of it.
    EXPECT_EQ(done.firstSamples, (std::vector<int16_t>{0, 1}));
    EXPECT_EQ(buffers.Header(0).data[kFrames - 1], 0);
    EXPECT_EQ(input->Unprepare(&buffers.Header(2)), WaveResult::kStillPlaying);
    EXPECT_EQ(input->Unprepare(&buffers.Header(0)), WaveResult::kOk);
    sim.Step(3);  // nothing more queued: nothing more comes back
    EXPECT_EQ(done.count.load(), 3);
    input->Close();
}

TEST(SimulatedAudio, AVanishedDeviceGivesEveryBufferBack) {
    SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
    Completions done;
    auto output = sim.OpenOutput({}, &Completions::Handler, &done);
    ASSERT_TRUE(output);
    WaveBufferSet buffers;
    ASSERT_TRUE(buffers.Allocate(3, kFrames * 2));
    buffers.Prepare(*output);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(output->Queue(&buffers.Header(i)), WaveResult::kOk);
    }
    sim.Vanish();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(output->Unprepare(&buffers.Header(i)), WaveResult::kOk) << i;
    }
    buffers.Prepare(*output);
    EXPECT_EQ(output->Queue(&buffers.Header(0)), WaveResult::kError);
    EXPECT_EQ(done.count.load(), 0);
}

// A closing thread that holds the lock the handler waits for still sees every
// buffer come back, and once the device is closed no handler runs.
TEST(SimulatedAudio, BuffersComeBackWhileTheHandlerWaitsAndNoHandlerRunsAfterClose) {
    SimulatedAudio sim(SimulatedAudio::Mode::kFreeRunning);
    Completions done;
    done.inspect = false;
    auto input = sim.OpenInput({}, &Completions::Handler, &done);
    ASSERT_TRUE(input);
    WaveBufferSet buffers;
    ASSERT_TRUE(buffers.Allocate(2, kFrames * 2));
    buffers.Prepare(*input);
    {
        std::unique_lock hold(done.lock);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(input->Queue(&buffers.Header(i)), WaveResult::kOk);
        }
        ASSERT_EQ(input->Start(), WaveResult::kOk);
        EXPECT_TRUE(buffers.TakeBack(*input));  // both come back while the handler waits
        EXPECT_EQ(done.count.load(), 0);
        std::thread closer([&] { input->Close(); });
        hold.unlock();
        closer.join();
    }
    const int handled = done.count.load();
    EXPECT_LE(handled, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.count.load(), handled);
    EXPECT_EQ(sim.OpenDeviceCount(), 0);
}

// The devices' timing: the output counts the buffers queued ahead and its given
// latency, the input its given latency, both on the device time; a device that
// does not report its latency counts its queue alone. Either way the echo of an
// output frame comes both latencies after it.
TEST(SimulatedAudio, ReportsItsQueueAndLatencyAndDelaysTheEchoByThem) {
    for (const bool reported : {true, false}) {
        SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
        sim.SetAcousticPath({0.0f, 100, {}});
        sim.SetLatency({300, 200, reported});
        Completions inputDone;
        Completions outputDone;
        auto input = sim.OpenInput({}, &Completions::Handler, &inputDone);
        auto output = sim.OpenOutput({}, &Completions::Handler, &outputDone);
        ASSERT_TRUE(input && output);
        WaveBufferSet heard;
        WaveBufferSet played;
        ASSERT_TRUE(heard.Allocate(3, kFrames * 2));
        ASSERT_TRUE(played.Allocate(3, kFrames * 2));
        heard.Prepare(*input);
        played.Prepare(*output);
        played.Header(0).data[10] = 10000;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(input->Queue(&heard.Header(i)), WaveResult::kOk);
            ASSERT_EQ(output->Queue(&played.Header(i)), WaveResult::kOk);
        }
        const WaveTiming before = output->Timing();
        EXPECT_EQ(before.now, 0);
        EXPECT_EQ(before.latency, 3 * kFrames + (reported ? 300 : 0)) << reported;
        ASSERT_EQ(input->Start(), WaveResult::kOk);
        sim.Step(1);
        const WaveTiming out = output->Timing();
        const WaveTiming in = input->Timing();
        EXPECT_EQ(out.now, kFrames);
        EXPECT_EQ(out.latency, 2 * kFrames + (reported ? 300 : 0)) << reported;
        EXPECT_EQ(in.now, kFrames);
        EXPECT_EQ(in.latency, reported ? 200 : 0) << reported;
        sim.Step(2);
        for (int64_t frame = 0; frame < 3 * kFrames; ++frame) {
            const int16_t sample =
                heard.Header(static_cast<int>(frame / kFrames)).data[frame % kFrames];
            EXPECT_EQ(sample, frame == 10 + 100 + 300 + 200 ? 10000 : 0) << frame;
        }
        input->Close();
        output->Close();
    }
}

// Through an acoustic path the microphone hears the loudspeaker's output
// delayed, scaled and with its reflections, added to what it hears anyway and
// saturated; an output buffer's echo reaches into the input's next blocks.
TEST(SimulatedAudio, TheMicrophoneHearsTheLoudspeakerThroughTheAcousticPath) {
    const struct {
        float couplingDb;
        int delayFrames;
        std::vector<SimulatedAudio::Reflection> room;
        int16_t source;
        // Input frames that differ from the source; the first output buffer
        // has 10000 at frame 100, the second -8000 at its frame 4400 (8810).
        std::map<int64_t, int16_t> heard;
    } cases[] = {
        {-6.0f, 500, {{50, 0.5f}}, 0, {{600, 5012}, {650, 2506}, {9310, -4009}, {9360, -2005}}},
        {0.0f, 0, {}, 3, {{100, 10003}, {8810, -7997}}},
        {-20.0f, 4410, {}, -2, {{4510, 998}, {13220, -802}}},
        {6.0f, 0, {}, 30000, {{100, 32767}, {8810, 14038}}},
    };
    for (const auto& c : cases) {
        SimulatedAudio sim(SimulatedAudio::Mode::kStepped);
        sim.SetSource(
            [&c](int64_t, int16_t* out, int frames) { std::fill_n(out, frames, c.source); });
        sim.SetAcousticPath({c.couplingDb, c.delayFrames, c.room});
        Completions inputDone;
        Completions outputDone;
        auto input = sim.OpenInput({}, &Completions::Handler, &inputDone);
        auto output = sim.OpenOutput({}, &Completions::Handler, &outputDone);
        ASSERT_TRUE(input && output);
        WaveBufferSet heard;
        WaveBufferSet played;
        ASSERT_TRUE(heard.Allocate(4, kFrames * 2));
        ASSERT_TRUE(played.Allocate(4, kFrames * 2));
        heard.Prepare(*input);
        played.Prepare(*output);
        played.Header(0).data[100] = 10000;
        played.Header(1).data[4400] = -8000;
        for (int i = 0; i < 4; ++i) {
            played.Header(i).bufferLength = kFrames * 2;
            ASSERT_EQ(input->Queue(&heard.Header(i)), WaveResult::kOk);
            ASSERT_EQ(output->Queue(&played.Header(i)), WaveResult::kOk);
        }
        ASSERT_EQ(input->Start(), WaveResult::kOk);
        sim.Step(4);
        for (int64_t frame = 0; frame < 4 * kFrames; ++frame) {
            const auto expected = c.heard.find(frame);
            ASSERT_EQ(heard.Header(static_cast<int>(frame / kFrames)).data[frame % kFrames],
                      expected != c.heard.end() ? expected->second : c.source)
                << c.couplingDb << " dB, frame " << frame;
        }
        input->Close();
        output->Close();
    }
}

}  // namespace
}  // namespace murmova::test
