#include "engine/wave_buffer_set.h"

#include <new>

namespace murmova {

WaveBufferSet::~WaveBufferSet() {
    Release(nullptr);
}

bool WaveBufferSet::Allocate(int count, uint32_t bytes) {
    Release(nullptr);
    try {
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

void WaveBufferSet::Release(WaveDevice* device) {
    for (int i = 0; i < count_; ++i) {
        if (device != nullptr) {
            while (device->Unprepare(&slots_[i].header) == WaveResult::kStillPlaying) {
                device->Sleep(std::chrono::milliseconds(100));
            }
        }
        slots_[i].samples.reset();
    }
    slots_.reset();
    count_ = 0;
}

}  // namespace murmova
