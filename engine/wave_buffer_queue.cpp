/*
 * Moves wave buffers between a controlling side and a hardware side through two rings guarded by
 * one mutex. A header enters the queued ring in Add, is borrowed by AcquireFront, and passes to
 * the completed ring in ReleaseFront or SkipIdle, from where the handler gets it on the queue's
 * thread or in Deliver. Giving everything back bypasses the completed ring, so those buffers reach
 * no handler. The flag bits in each header tell its owner which stage it is in.
 */
#include "engine/wave_buffer_queue.h"

namespace murmova {

bool WaveBufferQueue::Ring::Push(WaveHeader* header) {
    if (count == kCapacity) {
        return false;
    }
    // Wraps around the end of the array: with head 14 and count 3 the new header goes to slot 1.
    items[(head + count) % kCapacity] = header;
    ++count;
    return true;
}

WaveHeader* WaveBufferQueue::Ring::Pop() {
    if (count == 0) {
        return nullptr;
    }
    WaveHeader* header = items[head];
    head = (head + 1) % kCapacity;
    --count;
    return header;
}

WaveBufferQueue::WaveBufferQueue(WaveCallback callback, void* instance, Delivery delivery)
    : callback_(callback), instance_(instance) {
    if (delivery == Delivery::kOwnThread) {
        thread_ = std::thread([this] { DeliveryLoop(); });
    }
}

WaveBufferQueue::~WaveBufferQueue() {
    Shutdown();
}

WaveResult WaveBufferQueue::Prepare(WaveHeader* header) {
    if (header == nullptr || header->data == nullptr || header->bufferLength == 0) {
        return WaveResult::kError;
    }
    header->flags.fetch_or(kWaveHeaderPrepared);
    return WaveResult::kOk;
}

WaveResult WaveBufferQueue::Unprepare(WaveHeader* header) {
    std::lock_guard lock(mutex_);
    if ((header->flags.load() & kWaveHeaderInQueue) != 0) {
        // Stays set from here on: a close has begun, so WaitIdle no longer holds up the simulated
        // clock that has to finish this buffer.
        draining_ = true;
        changed_.notify_all();
        return WaveResult::kStillPlaying;
    }
    header->flags.fetch_and(~kWaveHeaderPrepared);
    return WaveResult::kOk;
}

WaveResult WaveBufferQueue::Add(WaveHeader* header) {
    std::lock_guard lock(mutex_);
    const uint32_t flags = header->flags.load();
    // Push comes last in the condition, so a header enters the ring only after it has passed every
    // other test; a full ring is refused as well.
    if (failed_ || shutdown_ || (flags & kWaveHeaderPrepared) == 0 ||
        (flags & kWaveHeaderInQueue) != 0 || !queued_.Push(header)) {
        return WaveResult::kError;
    }
    // Clears the marks of the previous round but keeps the prepared and idle bits, so a buffer can
    // be queued again without a new Prepare.
    header->flags.store((flags & ~(kWaveHeaderDone | kWaveHeaderNoDevice | kWaveHeaderSkipped)) |
                        kWaveHeaderInQueue);
    changed_.notify_all();
    return WaveResult::kOk;
}

void WaveBufferQueue::SkipIdle() {
    std::unique_lock lock(mutex_);
    // Popping while the hardware side holds the front would take away the buffer it is working on,
    // and its ReleaseFront would then complete the wrong one.
    changed_.wait(lock, [this] { return !frontAcquired_ || shutdown_; });
    if (shutdown_) {
        return;
    }
    while (queued_.count > 0 &&
           (queued_.items[queued_.head]->flags.load() & kWaveHeaderIdle) != 0) {
        WaveHeader* header = queued_.Pop();
        header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone |
                            kWaveHeaderSkipped);
        completed_.Push(header);
        completion_.notify_one();
    }
    changed_.notify_all();
}

WaveHeader* WaveBufferQueue::AcquireFront() {
    std::lock_guard lock(mutex_);
    if (queued_.count == 0) {
        return nullptr;
    }
    // The header is only looked at, not popped: it still counts in QueuedBytes, and Unprepare
    // still answers kStillPlaying for it.
    frontAcquired_ = true;
    return queued_.items[queued_.head];
}

void WaveBufferQueue::ReleaseFront(bool completed, bool noDevice) {
    {
        std::lock_guard lock(mutex_);
        frontAcquired_ = false;
        if (completed) {
            // This is the header AcquireFront returned: Add appends at the tail, and whatever else
            // removes from the front waits until frontAcquired_ is false.
            WaveHeader* header = queued_.Pop();
            header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone |
                                (noDevice ? kWaveHeaderNoDevice : 0));
            // Cannot overflow: a buffer is either queued or completed, never both.
            completed_.Push(header);
        }
    }
    // Outside the lock: the delivery thread woken does not at once wait for it.
    if (completed) {
        completion_.notify_one();
    }
    changed_.notify_all();
}

bool WaveBufferQueue::WaitForBuffer(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The second test tells the two reasons for waking apart: a shutdown with an empty queue
    // answers false, just like a timeout.
    return changed_.wait_for(lock, timeout, [this] { return queued_.count > 0 || shutdown_; }) &&
           queued_.count > 0;
}

void WaveBufferQueue::DeliverOldest(std::unique_lock<std::mutex>& lock) {
    WaveHeader* header = completed_.Pop();
    delivering_ = true;
    // The handler runs unlocked because it may queue buffers, and Add takes this same mutex.
    // delivering_ stands in for the lock meanwhile, so WaitIdle and Shutdown can tell that a
    // handler is still running.
    lock.unlock();
    callback_(instance_, header);
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
}

void WaveBufferQueue::Deliver() {
    std::unique_lock lock(mutex_);
    // Checked again after each handler, so a buffer completed during one is delivered in the same
    // call, while a shutdown leaves the rest undelivered.
    while (!shutdown_ && completed_.count > 0) {
        DeliverOldest(lock);
    }
}

void WaveBufferQueue::DeliveryLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        completion_.wait(lock, [this] { return shutdown_ || completed_.count > 0; });
        // Tested before delivering, so completions still pending at shutdown are dropped.
        if (shutdown_) {
            return;
        }
        DeliverOldest(lock);
    }
}

void WaveBufferQueue::WaitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [this] { return (completed_.count == 0 && !delivering_) || draining_ || shutdown_; });
}

uint32_t WaveBufferQueue::CountQueuedBytes(bool idleToo) const {
    std::lock_guard lock(mutex_);
    uint32_t bytes = 0;
    for (int i = 0; i < queued_.count; ++i) {
        const WaveHeader* header = queued_.items[(queued_.head + i) % kCapacity];
        if (idleToo || (header->flags.load() & kWaveHeaderIdle) == 0) {
            bytes += header->bufferLength;
        }
    }
    return bytes;
}

uint32_t WaveBufferQueue::PendingCompletionBytes() const {
    std::lock_guard lock(mutex_);
    uint32_t bytes = 0;
    for (int i = 0; i < completed_.count; ++i) {
        bytes += completed_.items[(completed_.head + i) % kCapacity]->bufferLength;
    }
    return bytes;
}

bool WaveBufferQueue::Draining() const {
    std::lock_guard lock(mutex_);
    return draining_;
}

void WaveBufferQueue::GiveBackAllLocked(std::unique_lock<std::mutex>& lock) {
    // The wait lets go of the mutex, so ReleaseFront can get in and finish with the front buffer;
    // a hardware side that never releases it would block here forever.
    changed_.wait(lock, [this] { return !frontAcquired_; });
    while (WaveHeader* header = queued_.Pop()) {
        header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone);
    }
    changed_.notify_all();
}

void WaveBufferQueue::GiveBackAll() {
    std::unique_lock lock(mutex_);
    GiveBackAllLocked(lock);
}

void WaveBufferQueue::Fail() {
    std::unique_lock lock(mutex_);
    // Set before the wait in GiveBackAllLocked, which may release the mutex, so that Add refuses
    // buffers from this moment on.
    failed_ = true;
    GiveBackAllLocked(lock);
}

void WaveBufferQueue::Shutdown() {
    {
        std::unique_lock lock(mutex_);
        shutdown_ = true;
        completion_.notify_all();
        GiveBackAllLocked(lock);
        // With a caller's Deliver, the wait below covers a running handler; with an own thread,
        // the join does.
        completed_ = Ring{};
        // A handler that is running finishes first: after Shutdown none runs.
        changed_.wait(lock, [this] { return !delivering_ || thread_.joinable(); });
    }
    // Joined without the mutex, which DeliveryLoop needs in order to see shutdown_ and return. A
    // second Shutdown, as from the destructor, finds nothing left to join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace murmova
