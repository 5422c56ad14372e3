/*
 * Owns a set of headers with their sample memory and lends them to a device. The order is
 * Allocate, Prepare, TakeBack, Free; if TakeBack gives up, the device must be closed before the
 * memory goes.
 */
#include "engine/wave_buffer_set.h"

#include <new>

namespace murmova {

WaveBufferSet::~WaveBufferSet() {
    Free();
}

bool WaveBufferSet::Allocate(int count, uint32_t bytes) {
    Free();
    try {
        // Built in a local first, so a failed allocation frees the slots made so far and leaves
        // the set empty.
        auto slots = std::make_unique<Slot[]>(count);
        for (int i = 0; i < count; ++i) {
            slots[i].samples = std::make_unique<int16_t[]>(bytes / sizeof(int16_t));
            slots[i].header.data = slots[i].samples.get();
            slots[i].header.bufferLength = bytes;
        }
        slots_ = std::move(slots);
    } catch (const std::bad_alloc&) {
        return false;
    }
    count_ = count;
    return true;
}

void WaveBufferSet::Prepare(WaveDevice& device) {
    for (int i = 0; i < count_; ++i) {
        device.Prepare(&slots_[i].header);
    }
}

bool WaveBufferSet::TakeBack(WaveDevice& device) {
    constexpr std::chrono::milliseconds kPoll{100};
    std::chrono::milliseconds waited{0};
    for (int i = 0; i < count_; ++i) {
        while (device.Unprepare(&slots_[i].header) == WaveResult::kStillPlaying) {
            // The limit is shared by all buffers, not granted to each: after ten sleeps of 100 ms
            // the next refusal gives up.
            if (waited >= kTakeBackLimit) {
                return false;
            }
            device.Sleep(kPoll);
            waited += kPoll;
        }
    }
    return true;
}

void WaveBufferSet::Free() {
    slots_.reset();
    count_ = 0;
}

}  // namespace murmova
