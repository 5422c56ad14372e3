#pragma once

#include <atomic>
#include <mutex>

#include "engine/notification_target.h"

namespace murmova {

// What the two sides tell the engine's owner and read from the engine at every
// block: which devices have gone missing, the notifications, and whether the
// engine is paused. Reset and SetPaused run on the controlling thread; the
// rest on the device threads, possibly both at once.
class DeviceState {
  public:
    enum class Side { kInput = 1, kOutput = 2 };

    // While neither side runs: nothing is missing, nothing paused, and target
    // hears what follows (null: nothing is posted). target must stay valid
    // until both sides are closed.
    void Reset(NotificationTarget* target);

    // A side's device went missing or came back (each side calls it from its
    // handler on a change). The target hears WM_SOUND_DEVICE_STATE 1 when the
    // first side goes missing and 0 when both are back. Takes the device-state
    // lock, under a side's lock and never with the exchange lock
    // (PhraseExchange); it is also held while the change is posted, so that the
    // posts keep their order.
    void ReportDevice(Side side, bool missing);
    // A side's state notification (WM_RECORDING_STATE or WM_PLAYBACK_STATE).
    void Post(int code, int lParam) const;
    // A published utterance, for the target's OnUtterance.
    void ReportUtterance(const UtteranceInfo& info) const;

    // Written by the engine, read by both sides. A pause also silences the input level.
    void SetPaused(bool paused) {
        paused_.store(paused);
        if (paused) {
            SetInputLevel(0.0f);
        }
    }
    bool Paused() const { return paused_.load(std::memory_order_relaxed); }

    // The largest envelope of the latest input block (full scale 1.0): written by the
    // capture side once per block, read by the engine's owner on any thread.
    void SetInputLevel(float envelope) { inputLevel_.store(envelope, std::memory_order_relaxed); }
    float InputLevel() const { return inputLevel_.load(std::memory_order_relaxed); }

  private:
    NotificationTarget* target_ = nullptr;
    std::atomic<bool> paused_{false};
    std::atomic<float> inputLevel_{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);
    // Side bits, guarded by lock_.
    int missingSides_ = 0;
    std::mutex lock_;
};

}  // namespace murmova
