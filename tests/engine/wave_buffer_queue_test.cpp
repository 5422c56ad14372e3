#include "engine/wave_buffer_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace murmova {
namespace {

// Four output buffers on a queue delivered by the caller; the handler logs which
// buffer came back and whether it was skipped.
struct QueueFixture {
    struct Returned {
        int index;
        bool skipped;
        // What the handler found still waiting to be delivered behind its buffer.
        uint32_t pendingBytes;
    };

    QueueFixture() {
        for (size_t i = 0; i < headers.size(); ++i) {
            headers[i].data = samples[i].data();
            headers[i].bufferLength = sizeof samples[i];
            queue.Prepare(&headers[i]);
        }
    }

    // Queues the buffers in order, idle[i] telling whether buffer i is idle silence.
    void QueueAll(const std::array<bool, 4>& idle) {
        for (size_t i = 0; i < headers.size(); ++i) {
            if (idle[i]) {
                headers[i].flags.fetch_or(kWaveHeaderIdle);
            }
            ASSERT_EQ(queue.Add(&headers[i]), WaveResult::kOk);
        }
    }

    static void Handler(void* self, WaveHeader* header) {
        auto* fixture = static_cast<QueueFixture*>(self);
        fixture->returned.push_back({static_cast<int>(header - fixture->headers.data()),
                                     (header->flags.load() & kWaveHeaderSkipped) != 0,
                                     fixture->queue.PendingCompletionBytes()});
    }

    std::array<std::array<int16_t, 8>, 4> samples{};
    std::array<WaveHeader, 4> headers;
    std::vector<Returned> returned;
    WaveBufferQueue queue{&QueueFixture::Handler, this, WaveBufferQueue::Delivery::kCaller};
};

// SkipIdle gives back the idle buffers at the front, in order and marked skipped, and
// stops at the first buffer with sound: what was queued behind it still plays.
TEST(WaveBufferQueue, SkipIdleGivesBackOnlyTheIdleBuffersAtTheFront) {
    struct Case {
        std::array<bool, 4> idle;
        int skipped;
    };
    for (const Case& c : {Case{{true, true, false, true}, 2}, Case{{false, true, true, true}, 0},
                          Case{{true, true, true, true}, 4}}) {
        QueueFixture f;
        f.QueueAll(c.idle);
        f.queue.SkipIdle();
        f.queue.Deliver();
        ASSERT_EQ(static_cast<int>(f.returned.size()), c.skipped);
        for (int i = 0; i < c.skipped; ++i) {
            EXPECT_EQ(f.returned[i].index, i);
            EXPECT_TRUE(f.returned[i].skipped);
            EXPECT_EQ(f.headers[i].flags.load() & kWaveHeaderInQueue, 0u);
        }
        // The rest plays in order, not marked skipped.
        for (int i = c.skipped; i < 4; ++i) {
            WaveHeader* front = f.queue.AcquireFront();
            ASSERT_EQ(front, &f.headers[i]);
            f.queue.ReleaseFront(true);
        }
        f.queue.Deliver();
        ASSERT_EQ(f.returned.size(), 4u);
        for (int i = c.skipped; i < 4; ++i) {
            EXPECT_EQ(f.returned[i].index, i);
            EXPECT_FALSE(f.returned[i].skipped);
        }
        // Queued again, a buffer is no longer marked skipped.
        ASSERT_EQ(f.queue.Add(&f.headers[0]), WaveResult::kOk);
        EXPECT_EQ(f.headers[0].flags.load() & kWaveHeaderSkipped, 0u);
        f.queue.Shutdown();
    }
}

// Three buffers completed before one delivery, as when a device's thread catches up
// with a late wake: each handler sees the bytes of those completed after its own,
// which a recording device counts as heard after it.
TEST(WaveBufferQueue, AHandlerSeesTheCompletionsStillPendingBehindIt) {
    QueueFixture f;
    f.QueueAll({false, false, false, false});
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(f.queue.AcquireFront(), nullptr);
        f.queue.ReleaseFront(true);
    }
    EXPECT_EQ(f.queue.PendingCompletionBytes(), 3 * sizeof f.samples[0]);
    f.queue.Deliver();
    ASSERT_EQ(f.returned.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.returned[i].pendingBytes, (2 - i) * sizeof f.samples[0]) << i;
    }
}

}  // namespace
}  // namespace murmova
