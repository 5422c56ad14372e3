#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/wave_device.h"

namespace murmova {

class SimulatedDevice;

// A sound card on a virtual clock, for tests and the render tool: the input
// records from a sample source, the output's played samples go to a sink.
//
// One tick of the clock is one buffer (100 ms at the usual block length): the
// input fills and completes its oldest queued buffer, then the output plays and
// completes its oldest one; the device time of both advances by the same amount,
// so output frame f is what the loudspeaker plays while input frame f is heard.
// Ticks run only while the input records (paused too: its time passes unheard
// while the output plays), or while a closing waits for buffers.
//
// kStepped: the test advances the clock with Step(), and the handlers run on
// its thread. kFreeRunning: a clock thread ticks as fast as the handlers allow
// (each tick waits until the previous completions are handled), and the handlers
// run on each device's own delivery thread, the input's and output's at the same
// time unless the order is kInputFirst.
//
// An acoustic path can let the microphone hear the loudspeaker: at the start of
// each tick the output's queued buffer, the one that plays in this tick, is
// mixed into the input's current and future frames.
//
// The factory must outlive every device it opened. Configuration calls
// (SetSource, SetSink, SetFaults, SetAcousticPath, SetLatency) are made while no device is
// open, or, in kStepped mode, between steps.
class SimulatedAudio : public WaveDeviceFactory {
  public:
    enum class Mode { kStepped, kFreeRunning };
    // Free-running only: whether the output's completion waits until the input's
    // has been handled (deterministic, for rendering) or both run concurrently.
    enum class Order { kConcurrent, kInputFirst };

    // Writes frames samples of device time starting at firstFrame into out.
    using Source = std::function<void(int64_t firstFrame, int16_t* out, int frames)>;
    // Receives the frames the loudspeaker plays from device frame firstFrame on.
    using Sink = std::function<void(int64_t firstFrame, const int16_t* samples, int frames)>;

    struct Faults {
        bool failInputOpen = false;
        bool failOutputOpen = false;
        bool failStart = false;
        // Zero-based index of the output Queue call that fails; -1 for none.
        int failWriteAt = -1;
        // The input's or the output's stream fails at this tick (-1: never) and
        // works again outageTicks ticks later; meanwhile the device is missing.
        int64_t inputOutageAt = -1;
        int64_t outputOutageAt = -1;
        int outageTicks = 0;
        // Like a frozen server: no buffer is ever given back until Stop or Close.
        bool holdBuffers = false;
    };

    // One reflection of the loudspeaker's sound: how much later than the direct
    // sound it arrives, and its gain relative to it.
    struct Reflection {
        int delayFrames = 0;
        float gain = 0.0f;
    };
    // Output frame f reaches the input at frame f + delayFrames, scaled by
    // couplingDb, and again at each reflection's delay after that.
    struct AcousticPath {
        float couplingDb = 0.0f;
        int delayFrames = 0;
        std::vector<Reflection> room;
    };
    // A small room's first reflections, within 20 ms of the direct sound.
    static std::vector<Reflection> SmallRoom(int sampleRate);

    // The devices' own latency: the loudspeaker sounds outputFrames after the
    // output plays a buffer, and the input gives a buffer back inputFrames after
    // its last frame was at the microphone, so the echo is heard that much later
    // than the acoustic path alone makes it. reported: each device's Timing
    // includes its latency; otherwise, like a device that reports nothing, it
    // counts its own queue alone.
    struct Latency {
        int outputFrames = 0;
        int inputFrames = 0;
        bool reported = true;
    };

    explicit SimulatedAudio(Mode mode, Order order = Order::kConcurrent);
    ~SimulatedAudio() override;
    SimulatedAudio(const SimulatedAudio&) = delete;
    SimulatedAudio& operator=(const SimulatedAudio&) = delete;

    // Silence when not set.
    void SetSource(Source source);
    void SetSink(Sink sink);
    void SetFaults(const Faults& faults);
    // Lets the microphone hear the loudspeaker through path, for buffers of up
    // to a second; without a call it hears only the source.
    void SetAcousticPath(const AcousticPath& path);
    // None until set.
    void SetLatency(const Latency& latency);

    // kStepped: advances the clock by ticks, running the handlers on this thread.
    void Step(int ticks = 1);
    // Both devices disappear for good: they give back every buffer and refuse
    // new ones.
    void Vanish();
    // Both devices go missing (true) or come back (false). While missing, the
    // clock goes on: the input gives back each buffer filled with silence, the
    // output drops each (the sink hears silence), both marked kWaveHeaderNoDevice.
    void SetMissing(bool missing);

    // Ticks done since construction.
    int64_t Ticks() const;
    // Devices open now.
    int OpenDeviceCount() const;

    std::unique_ptr<WaveDevice> OpenInput(const WaveFormat& format, WaveCallback callback,
                                          void* instance) override;
    std::unique_ptr<WaveDevice> OpenOutput(const WaveFormat& format, WaveCallback callback,
                                           void* instance) override;
    // "no input device" or "no output device" for the open faults.
    std::string LastError() const override;

  private:
    friend class SimulatedDevice;

    std::unique_ptr<WaveDevice> Open(bool input, const WaveFormat& format, WaveCallback callback,
                                     void* instance);
    // Called by SimulatedDevice.
    void Detach(SimulatedDevice* device);
    WaveResult CountWrite();
    void Wake();
    // One tick of the clock on the calling thread.
    void Tick();
    // Plays or records the front buffer of device, or lets the time pass.
    void Advance(SimulatedDevice* device);
    bool ShouldTick() const;  // needs mutex_
    bool Missing(const SimulatedDevice* device) const;
    // The device's Timing: frames of device time.
    WaveTiming Timing(SimulatedDevice* device);
    // Makes room in echo_ for the path's and the latency's delays.
    void SizeEcho();
    // Adds what output plays in this tick to the echo the input will hear.
    void Echo(SimulatedDevice* output);
    // Adds the echo due at the input's frames to samples and forgets it; with no
    // samples (nothing heard) it is only forgotten, so it never comes back when the
    // ring wraps.
    void HearEcho(int16_t* samples, int frames, int channels);
    void ClockLoop();

    const Mode mode_;
    const Order order_;
    Source source_;
    Sink sink_;
    Faults faults_;
    const char* lastError_ = "";  // controlling thread only
    std::atomic<bool> missing_{false};
    // Zeros for the sink while the output has no buffer to play.
    std::vector<int16_t> silence_;
    bool hasPath_ = false;
    float pathGain_ = 0.0f;
    AcousticPath path_;
    Latency latency_;
    // The echo the input has still to hear, in samples, indexed by input frame
    // modulo its size (ticking thread only).
    std::vector<float> echo_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SimulatedDevice* input_ = nullptr;
    SimulatedDevice* output_ = nullptr;
    // A tick is using the devices; Detach waits for it to end, and no new tick
    // starts while a device is being detached.
    bool ticking_ = false;
    int detaching_ = 0;
    bool quit_ = false;
    int writes_ = 0;
    int64_t ticks_ = 0;
    // Device time of each device; read by Timing on a delivery thread.
    std::atomic<int64_t> inputFrame_{0};
    std::atomic<int64_t> outputFrame_{0};
    std::thread clock_;
};

}  // namespace murmova
