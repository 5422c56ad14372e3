#pragma once

#include <string>

#include "engine/wave_device.h"

namespace murmova {

// The default sound input and output through PortAudio (on Linux its ALSA host
// API, which desktops route to PipeWire or PulseAudio).
//
// Each device reads or writes one buffer at a time on an I/O thread of its own,
// with a blocking stream of about 0.2 s latency, and hands completions to the
// handler on a second thread, so a buffer is marked done even while the
// handler waits for a lock. When the stream fails (the device disappears) every
// buffer is given back and new ones are refused, so closing never hangs.
class PortAudioDevices : public WaveDeviceFactory {
  public:
    // The process-wide instance.
    static PortAudioDevices& Default();

    std::unique_ptr<WaveDevice> OpenInput(const WaveFormat& format, WaveCallback callback,
                                          void* instance) override;
    std::unique_ptr<WaveDevice> OpenOutput(const WaveFormat& format, WaveCallback callback,
                                           void* instance) override;
    std::string LastError() const override { return lastError_; }

  private:
    std::unique_ptr<WaveDevice> Open(bool input, const WaveFormat& format, WaveCallback callback,
                                     void* instance);

    std::string lastError_;
};

}  // namespace murmova
