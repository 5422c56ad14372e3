#pragma once

#include <string>

#include "engine/wave_device.h"

namespace murmova {

// The default sound input and output as streams of the sound server (PulseAudio,
// or PipeWire through its PulseAudio service), through libpulse.
//
// Streams name no device, so they follow the desktop's default input and output
// as the user changes them. Each device runs a main loop on a thread of its
// own, which wakes at most 20 times a second whatever the server's period: the
// input copies what the server sends into the front buffer and completes it
// when full; the output writes queued buffers as the server asks for them (about
// 0.2 s ahead) and completes each once written. Completions reach the handler on
// the buffer queue's delivery thread.
//
// When the server goes away, the stream fails (its device vanished) or a ready
// stream moves none of the data it should for two seconds (a frozen server;
// PipeWire's links lost when its session manager restarts), the device keeps the
// buffers moving every 100 ms (silence in, nothing out, each marked
// kWaveHeaderNoDevice) and reconnects about once a second until the server and a
// stream answer and move data again. A corked output, or one with nothing queued,
// is never taken for a stalled one; nor is the input while it does not record
// (before Start, after Pause): its stream is corked then, also one that
// reconnects meanwhile, so that the desktop shows the microphone unused.
// Nothing in it waits for the server, so Close never hangs, even on a frozen
// server.
class PulseDevices : public WaveDeviceFactory {
  public:
    std::unique_ptr<WaveDevice> OpenInput(const WaveFormat& format, WaveCallback callback,
                                          void* instance) override;
    std::unique_ptr<WaveDevice> OpenOutput(const WaveFormat& format, WaveCallback callback,
                                           void* instance) override;
    std::string LastError() const override { return lastError_; }

    // Whether the last failed opening found no server at all (rather than a server
    // that refused the stream or did not answer).
    bool NoServer() const { return noServer_; }

  private:
    std::unique_ptr<WaveDevice> Open(bool input, const WaveFormat& format, WaveCallback callback,
                                     void* instance);

    std::string lastError_;
    bool noServer_ = false;
};

}  // namespace murmova
