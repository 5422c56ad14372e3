#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/wave_device.h"

namespace murmova {

// The headers and sample buffers one side of the engine hands to its device.
// Used from the controlling thread while the side opens and closes; the device
// handler only touches the header it is given.
class WaveBufferSet {
  public:
    WaveBufferSet() = default;
    ~WaveBufferSet();
    WaveBufferSet(const WaveBufferSet&) = delete;
    WaveBufferSet& operator=(const WaveBufferSet&) = delete;

    // count zeroed buffers of bytes each; on failure holds nothing and returns false.
    bool Allocate(int count, uint32_t bytes);
    // Prepares every buffer on device; results are ignored, as a buffer the device
    // refuses is refused again when queued.
    void Prepare(WaveDevice& device);
    // Takes every buffer back from device, polling every 100 ms of device time
    // while it still holds one (it gives each back when done, also when it
    // fails), for at most kTakeBackLimit in all: a frozen server never holds up
    // a close. True when every buffer is back. A buffer the device still holds
    // stays allocated: close the device, which gives back everything, then Free.
    bool TakeBack(WaveDevice& device);
    // Frees every buffer; no device may hold one.
    void Free();

    static constexpr std::chrono::milliseconds kTakeBackLimit{1000};

    int Count() const { return count_; }
    WaveHeader& Header(int index) { return slots_[index].header; }

  private:
    struct Slot {
        WaveHeader header;
        std::unique_ptr<int16_t[]> samples;
    };
    std::unique_ptr<Slot[]> slots_;
    int count_ = 0;
};

}  // namespace murmova
