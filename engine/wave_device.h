#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace murmova {

// The sound-device operations the engine is written against: open with a
// completion handler and instance data, prepare, queue, start, unprepare, stop,
// close. Backends: the sound server through libpulse, PortAudio (the fallback
// where no server answers) and a simulated device for tests and the render tool.
//
// Real devices come and go: while a backend has lost its server or device it
// keeps the buffers moving at the device's pace (an input buffer comes back
// filled with silence, an output buffer is dropped), marks each such buffer
// kWaveHeaderNoDevice, and reconnects in the background.

// 16-bit signed PCM, interleaved.
struct WaveFormat {
    int channels = 1;
    int sampleRate = 44100;

    // Bytes of a buffer of `frames` frames of 16-bit samples.
    uint32_t BufferBytes(int frames) const {
        return static_cast<uint32_t>(sizeof(int16_t)) * static_cast<uint32_t>(channels) *
               static_cast<uint32_t>(frames);
    }
};

// Results of the device operations.
enum class WaveResult {
    kOk,
    kError,
    // Unprepare of a buffer the device still holds.
    kStillPlaying,
};

// One buffer handed to a device. The caller owns the header and its samples and
// keeps both alive until Unprepare has answered kOk.
struct WaveHeader {
    int16_t* data = nullptr;
    // Bytes of data; a device fills or plays exactly this many.
    uint32_t bufferLength = 0;
    // kWaveHeader* bits; the device sets kWaveHeaderDone when it gives the buffer
    // back, before the completion handler runs.
    std::atomic<uint32_t> flags{0};
};

inline constexpr uint32_t kWaveHeaderPrepared = 1;
inline constexpr uint32_t kWaveHeaderInQueue = 2;
inline constexpr uint32_t kWaveHeaderDone = 4;
// Set with kWaveHeaderDone when the device was missing: the input buffer holds
// silence, the output buffer was not played.
inline constexpr uint32_t kWaveHeaderNoDevice = 8;
// Set by the owner on an output buffer of silence that nothing waits for (nothing
// plays). A device may hold such buffers back instead of playing them (a device
// that must be handed whole blocks plays them like any other); a device that
// holds them gives the idle buffers at the front of its queue back unplayed,
// marked kWaveHeaderSkipped with kWaveHeaderDone, on SkipIdle or when a buffer
// without the mark is queued behind them.
inline constexpr uint32_t kWaveHeaderIdle = 16;
inline constexpr uint32_t kWaveHeaderSkipped = 32;

// Where a device's sound stands in time, in frames of the device's rate, on a
// clock that every device of one factory shares (so that a frame played and a
// frame heard can be compared).
struct WaveTiming {
    // The clock now.
    int64_t now = 0;
    // Output: frames from now until the first frame of a buffer queued now
    // sounds. Input: frames since the last frame of the buffer given back most
    // recently was heard.
    int64_t latency = 0;
};

// The clock of the real devices: the steady clock, in microseconds and in frames.
inline int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline int64_t MicrosecondsToFrames(int64_t microseconds, int sampleRate) {
    return microseconds * sampleRate / 1000000;
}

// Completion handler: called once per queueing, in queue order, on a thread of
// the device's own, with the instance data given at opening and a buffer that is
// full (input) or has been played (output). The buffer is marked done before the
// call, so a closing thread polling Unprepare never waits for a handler.
using WaveCallback = void (*)(void* instance, WaveHeader* header);

// An open input or output device. All operations except the handler's own
// Queue call come from one controlling thread.
class WaveDevice {
  public:
    virtual ~WaveDevice() = default;

    virtual WaveResult Prepare(WaveHeader* header) = 0;
    // kStillPlaying while the device holds the buffer; afterwards kOk, and the
    // caller may free it.
    virtual WaveResult Unprepare(WaveHeader* header) = 0;
    // Input: an empty buffer to fill. Output: a full buffer to play; queued
    // buffers play back to back. May be called from the completion handler.
    virtual WaveResult Queue(WaveHeader* header) = 0;
    // Output: gives back at once the idle buffers at the front of the queue that
    // the device holds back, so that their owner can fill them with sound now
    // (a device that plays idle buffers like any other keeps them). May be called
    // from any thread while the device is open, also from another device's
    // handler; waits only on the device's own short locks.
    virtual void SkipIdle() {}
    // Input: starts recording, or records again after Pause. Output: does nothing
    // (output plays once queued).
    virtual WaveResult Start() = 0;
    // Input: stops recording and gives back every queued buffer.
    virtual WaveResult Stop() = 0;
    // Input: stops recording until Start and keeps the queued buffers: none comes
    // back meanwhile, and one partly filled is filled afresh after Start. The device
    // lets go of the microphone (a sound server's stream is corked, so the desktop
    // no longer shows it in use), and an input that moves no data while paused
    // never counts as missing. Output: does nothing.
    virtual WaveResult Pause() = 0;
    // Gives back every buffer, ends the device; once it returns, the handler is
    // not running and never runs again, and no thread of the device touches a
    // buffer any more. Returns within about a second even when the sound server
    // is frozen: a backend whose threads may hang in the sound library leaves
    // them behind with what they use. Not to be called from the handler.
    virtual void Close() = 0;
    // The timing now, from what the device holds and what its server or driver
    // reports and as current as that report; a device that reports nothing
    // counts its own queue alone. May be called from the completion handler;
    // never waits for the server.
    virtual WaveTiming Timing() = 0;
    // Waits about this long of device time (a simulated device advances its own
    // clock instead); used between Unprepare polls.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// Opens devices of one backend. Called from the controlling thread only.
class WaveDeviceFactory {
  public:
    virtual ~WaveDeviceFactory() = default;
    // The default input / output in the given format; null on failure.
    virtual std::unique_ptr<WaveDevice> OpenInput(const WaveFormat& format, WaveCallback callback,
                                                  void* instance) = 0;
    virtual std::unique_ptr<WaveDevice> OpenOutput(const WaveFormat& format, WaveCallback callback,
                                                   void* instance) = 0;
    // Why the last OpenInput or OpenOutput returned null, in plain words for the
    // user (for example "no sound server is running"); empty after a success.
    virtual std::string LastError() const = 0;
};

}  // namespace murmova
