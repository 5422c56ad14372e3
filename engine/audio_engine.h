#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/device_state.h"
#include "engine/echo_gate.h"
#include "engine/phrase_exchange.h"
#include "engine/phrase_store.h"
#include "engine/side_setup.h"
#include "engine/wave_device.h"

namespace murmova {

class CWaveCapture;
class CWavePlayback;
class NotificationTarget;

// The whole sound side: one input (the capture side) and one output (the
// playback side), both running from Open to Close, and two phrase stores in
// which utterances are recorded and from which they are played back. The
// capture side hears through an echo gate fed with every block the playback
// side plays, so that it does not record the loudspeaker. The engine owns what
// both sides share and hands it to them at Open (SideSetup): the block format,
// the parameters, the devices and the DeviceState; the capture side also gets
// the stores, both sides the PhraseExchange and the echo gate.
//
// Audio: 16-bit PCM, mono, 44100 frames per second, in blocks of 4410 frames
// (100 ms). The five parameters are read anew at every block through the
// locations given to Open, without locks; a change applies from the next block.
//
// Threads: construction, Open, Close and destruction on one controlling thread
// (the UI thread), never concurrently. The capture side runs on the input
// device's thread, the playback side on the output device's; neither allocates
// nor waits on anything but the short locks. Locks: a side's lock may be held
// while taking the exchange lock (PhraseExchange), never the other way
// round; the two side locks are never held together. The device-state lock is
// taken under a side's lock, never with the exchange lock. The echo gate takes
// no lock.
//
// A device that goes missing while open (the sound server stopped, the device
// unplugged) is reconnected by the device layer; meanwhile the engine hears
// silence, plays into nothing, and the target hears WM_SOUND_DEVICE_STATE.
class CAudioEngine {
  public:
    // Opens its devices through devices, which must outlive the engine; null
    // selects the default sound devices (SoundDevices).
    explicit CAudioEngine(WaveDeviceFactory* devices = nullptr);
    // Close.
    ~CAudioEngine();
    CAudioEngine(const CAudioEngine&) = delete;
    CAudioEngine& operator=(const CAudioEngine&) = delete;

    // Chooses the device backend for the next Open (null: the default sound
    // devices). Only while closed.
    void SetDeviceFactory(WaveDeviceFactory* devices);

    // Closes whatever is open, then allocates the stores, opens the playback
    // side and then the capture side. target receives the notifications (null:
    // nothing is posted); it and the five parameter locations must stay valid
    // until Close. True: both devices run. False: nothing is held or open (a
    // null parameter location also fails).
    bool Open(NotificationTarget* target, const std::atomic<int32_t>* volume,
              const std::atomic<int32_t>* threshold, const std::atomic<int32_t>* repeat,
              const std::atomic<float>* interval, const std::atomic<float>* speed);
    // Stops and frees the playback side, then the capture side, then the stores.
    // Returns once both devices have given back every buffer (about 0.3 s; a
    // device that holds on to them is waited for a second at most, then closed);
    // no notification follows. Does nothing on a closed engine.
    void Close();

    bool IsOpen() const { return capture_ != nullptr; }

    // Pauses listening (true) or listens again (false), while open; on the
    // controlling thread. Paused, the input device stops recording and lets go of
    // the microphone (SetPaused returns once it has been asked to), nothing heard
    // is recorded, an utterance under way is dropped, and the playing phrase falls
    // silent from the next refill and is forgotten; the output keeps running
    // (silent), so that resuming only has to start the input. Both indicators go
    // dark, and a missing input is not reported while paused. The parameters are
    // untouched. Open starts listening; Close ends a pause.
    void SetPaused(bool paused);
    bool IsPaused() const { return deviceState_.Paused(); }

    // How loud the latest input block was as the detector heard it: the largest value of its
    // envelope, in dB of full scale as the start level is (UtteranceDetector::StartLevel);
    // -inf for silence, while paused and while closed. Any thread: a lock-free read of what
    // the capture side writes once per block, so a window may poll it while it is seen.
    float InputLevelDb() const;

    // Why the last Open failed, in plain words for the user: the device's own reason when a
    // device could not be opened (for example "no input device"), otherwise the step that
    // failed. Empty after a successful Open. Asks the device factory, so it belongs right after
    // the Open it explains, before another device is opened.
    std::string OpenError() const;

    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 1;
    static constexpr int kBlockLength = 4410;
    // The longest utterance: 60 s.
    static constexpr int kCapacity = 2646000;
    static constexpr int kPreRoll = 4410;

  private:
    // The steps of Open that can fail, for OpenError.
    enum class OpenStep { kNone, kParameters, kMemory, kPlayback, kCapture };

    WaveDeviceFactory& Devices() const;
    // kNone when both sides run; otherwise the step that failed.
    OpenStep OpenSteps(const SideSetup& setup);

    WaveDeviceFactory* deviceFactory_;
    // Kept as a step, not a text: a failed Open leaves no memory behind.
    OpenStep failedStep_ = OpenStep::kNone;
    // Declared before the sides, which use them until they are destroyed.
    std::unique_ptr<CPhraseStore[]> stores_;
    // Written by the playback side with every block it plays, read by the
    // capture side (see EchoGate for the threads).
    EchoGate echoGate_;
    PhraseExchange exchange_;
    DeviceState deviceState_;
    std::unique_ptr<CWavePlayback> playback_;
    std::unique_ptr<CWaveCapture> capture_;
};

}  // namespace murmova
