#pragma once

#include <string>

#include "engine/portaudio_devices.h"
#include "engine/pulse_devices.h"
#include "engine/wave_device.h"

namespace murmova {

// The default sound devices: the sound server's own client (PulseDevices)
// wherever a server answers, PortAudio where none does, chosen anew at each
// opening. The environment variable MURMOVA_AUDIO set to "pulse" or
// "portaudio" forces that backend (for tests).
class SoundDevices : public WaveDeviceFactory {
  public:
    // The process-wide instance.
    static SoundDevices& Default();

    std::unique_ptr<WaveDevice> OpenInput(const WaveFormat& format, WaveCallback callback,
                                          void* instance) override;
    std::unique_ptr<WaveDevice> OpenOutput(const WaveFormat& format, WaveCallback callback,
                                           void* instance) override;
    std::string LastError() const override { return lastError_; }

  private:
    std::unique_ptr<WaveDevice> Open(bool input, const WaveFormat& format, WaveCallback callback,
                                     void* instance);

    PulseDevices pulse_;
    std::string lastError_;
};

}  // namespace murmova
