#pragma once

#include <atomic>
#include <cstdint>

#include "engine/wave_device.h"

namespace murmova {

class DeviceState;

// The five parameters as the sides read them: anew at every block, without
// locks, from the locations the engine's owner gave to CAudioEngine::Open; a
// change applies from the next block. Read-only: only the owner writes them.
class ParameterView {
  public:
    ParameterView() = default;
    // None may be null; all must stay valid while a side reads them.
    ParameterView(const std::atomic<int32_t>* volume, const std::atomic<int32_t>* threshold,
                  const std::atomic<int32_t>* repeat, const std::atomic<float>* interval,
                  const std::atomic<float>* speed)
        : volume_(volume),
          threshold_(threshold),
          repeat_(repeat),
          interval_(interval),
          speed_(speed) {}

    int32_t Volume() const { return volume_->load(std::memory_order_relaxed); }
    int32_t Threshold() const { return threshold_->load(std::memory_order_relaxed); }
    int32_t Repeat() const { return repeat_->load(std::memory_order_relaxed); }
    float Interval() const { return interval_->load(std::memory_order_relaxed); }
    float Speed() const { return speed_->load(std::memory_order_relaxed); }

  private:
    const std::atomic<int32_t>* volume_ = nullptr;
    const std::atomic<int32_t>* threshold_ = nullptr;
    const std::atomic<int32_t>* repeat_ = nullptr;
    const std::atomic<float>* interval_ = nullptr;
    const std::atomic<float>* speed_ = nullptr;
};

// What the engine hands each side at Open: the block format, the parameters,
// the devices to open and where to report their state. The pointers stay valid
// until the side's Close.
struct SideSetup {
    WaveFormat format;
    // Frames per block; each device buffer holds one block.
    int blockLength = 0;
    // The longest utterance, and the frames kept from before its detection.
    int capacity = 0;
    int preRoll = 0;
    ParameterView parameters;
    WaveDeviceFactory* devices = nullptr;
    DeviceState* state = nullptr;
};

}  // namespace murmova
