#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/wave_device.h"

namespace murmova {

// The buffer bookkeeping every device backend shares: the queue of buffers the
// device holds, the completions waiting for the handler, and their delivery.
//
// Two sides use it. The controlling side (through WaveDevice) prepares, queues
// and unprepares buffers. The hardware side (a backend's I/O thread, or the
// thread stepping a simulated clock) takes the front buffer, fills or plays it
// and completes it: the buffer is marked done at once and the handler is called
// afterwards, on the queue's own delivery thread or on the caller of Deliver (a
// stepped simulation, or a backend whose own thread is awake for it anyway). Nothing allocates
// after construction.
class WaveBufferQueue {
  public:
    // The most buffers one device holds at a time.
    static constexpr int kCapacity = 16;

    enum class Delivery { kOwnThread, kCaller };

    // callback and instance as given to the device's opening.
    WaveBufferQueue(WaveCallback callback, void* instance, Delivery delivery);
    // Shuts down.
    ~WaveBufferQueue();
    WaveBufferQueue(const WaveBufferQueue&) = delete;
    WaveBufferQueue& operator=(const WaveBufferQueue&) = delete;

    // Controlling side, with the semantics of WaveDevice.
    WaveResult Prepare(WaveHeader* header);
    WaveResult Unprepare(WaveHeader* header);
    WaveResult Add(WaveHeader* header);
    // Completes the idle buffers at the front unplayed (kWaveHeaderSkipped); waits
    // while the hardware side holds the front.
    void SkipIdle();

    // Hardware side. AcquireFront returns the oldest queued buffer (null if none)
    // and keeps it from being given back by another thread until ReleaseFront;
    // ReleaseFront(true) completes it, ReleaseFront(false) leaves it queued.
    // noDevice marks the completion kWaveHeaderNoDevice (filled with silence or
    // dropped while the device was missing).
    WaveHeader* AcquireFront();
    void ReleaseFront(bool completed, bool noDevice = false);
    // Waits up to timeout for a buffer to be queued; true if one is.
    bool WaitForBuffer(std::chrono::milliseconds timeout);
    // Runs the handler for every pending completion on the calling thread
    // (Delivery::kCaller).
    void Deliver();
    // Waits until no completion is pending or running, or until someone waits
    // for the buffers to come back (closing): a simulated clock uses it to pace
    // itself on the handlers without ever holding up a close.
    void WaitIdle();
    // Bytes of the buffers queued now, the front one whole; and of those not
    // marked kWaveHeaderIdle (a device that holds idle buffers back never plays them).
    uint32_t QueuedBytes() const { return CountQueuedBytes(true); }
    uint32_t QueuedSoundBytes() const { return CountQueuedBytes(false); }
    // Bytes of the completions not yet delivered: in the handler, those of the
    // buffers completed after the one it handles.
    uint32_t PendingCompletionBytes() const;
    // True once an Unprepare has found its buffer still queued.
    bool Draining() const;

    // Gives back every queued buffer without calling the handler.
    void GiveBackAll();
    // The device failed or vanished: gives back every buffer and refuses new ones.
    void Fail();
    // Gives back every buffer, drops pending completions and stops delivery; once
    // it returns no handler runs or will run. Not to be called from the handler.
    void Shutdown();

  private:
    uint32_t CountQueuedBytes(bool idleToo) const;
    // A fixed ring of header pointers; the device never dereferences a header
    // that it has given back, as its owner may free it at once.
    struct Ring {
        std::array<WaveHeader*, kCapacity> items{};
        int head = 0;
        int count = 0;
        bool Push(WaveHeader* header);
        WaveHeader* Pop();
    };

    void DeliveryLoop();
    // Runs the handler for the oldest pending completion, without mutex_ held
    // (lock is mutex_'s, held on entry and on return).
    void DeliverOldest(std::unique_lock<std::mutex>& lock);
    // Needs mutex_ held and the front not acquired.
    void GiveBackAllLocked(std::unique_lock<std::mutex>& lock);

    const WaveCallback callback_;
    void* const instance_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Wakes the delivery thread only for a completion or the shutdown: a device
    // that fills its buffers in many small pieces must not wake it for each.
    std::condition_variable completion_;
    Ring queued_;
    Ring completed_;
    bool frontAcquired_ = false;
    bool delivering_ = false;
    bool draining_ = false;
    bool failed_ = false;
    bool shutdown_ = false;
    std::thread thread_;
};

}  // namespace murmova
