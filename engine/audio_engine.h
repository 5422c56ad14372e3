#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/echo_gate.h"
#include "engine/phrase_store.h"
#include "engine/wave_device.h"

namespace murmova {

class CWaveCapture;
class CWavePlayback;
class NotificationTarget;
class WaveSide;

// The whole sound side: one input (the capture side) and one output (the
// playback side), both running from Open to Close, and two phrase stores in
// which utterances are recorded and from which they are played back. The
// capture side hears through an echo gate fed with every block the playback
// side plays, so that it does not record the loudspeaker.
//
// Audio: 16-bit PCM, mono, 44100 frames per second, in blocks of 4410 frames
// (100 ms). The five parameters are read anew at every block through the
// locations given to Open, without locks; a change applies from the next block.
//
// Threads: construction, Open, Close and destruction on one controlling thread
// (the UI thread), never concurrently. The capture side runs on the input
// device's thread, the playback side on the output device's; neither allocates
// nor waits on anything but the short locks. Locks: a side's lock may be held
// while taking the engine lock (the phrase hand-off), never the other way
// round; the two side locks are never held together. The device-state lock is
// taken under a side's lock, never with the engine lock. The echo gate takes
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
    bool IsPaused() const { return paused_.load(std::memory_order_relaxed); }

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
    friend class CWaveCapture;
    friend class CWavePlayback;
    friend class WaveSide;

    // What the playback side takes at every refill.
    struct ReadyPhrase {
        const CPhraseStore* store = nullptr;
        int start = 0;
        int length = 0;
        bool isNew = false;
    };

    // The steps of Open that can fail, for OpenError.
    enum class OpenStep { kNone, kParameters, kMemory, kPlayback, kCapture };

    WaveDeviceFactory& Devices() const;
    // kNone when both sides run; otherwise the step that failed.
    OpenStep OpenSteps();

    // A side's device went missing or came back (each side calls it from its
    // handler on a change). The target hears WM_SOUND_DEVICE_STATE 1 when the
    // first side goes missing and 0 when both are back.
    static constexpr int kInputMissing = 1;
    static constexpr int kOutputMissing = 2;
    void ReportDevice(int side, bool missing);

    // The phrase hand-off, each under the engine lock. The capture side
    // publishes a finished phrase, or clears the ready phrase while it records.
    // Publishing also lets the playback's device give back the idle silence it
    // holds, so that the phrase is played at once rather than behind it.
    void PublishPhrase(const CPhraseStore* store, int start, int length);
    void ClearReadyPhrase();
    // The playback side takes the ready phrase (clearing the new-phrase flag) and,
    // when it has played it out, drops it unless a newer one was published since.
    ReadyPhrase TakePhrase();
    void FinishPhrase();

    WaveDeviceFactory* deviceFactory_;
    // Kept as a step, not a text: a failed Open leaves no memory behind.
    OpenStep failedStep_ = OpenStep::kNone;
    NotificationTarget* target_ = nullptr;
    const std::atomic<int32_t>* volume_ = nullptr;
    const std::atomic<int32_t>* threshold_ = nullptr;
    const std::atomic<int32_t>* repeat_ = nullptr;
    const std::atomic<float>* interval_ = nullptr;
    const std::atomic<float>* speed_ = nullptr;
    std::unique_ptr<CWavePlayback> playback_;
    std::unique_ptr<CWaveCapture> capture_;
    std::unique_ptr<CPhraseStore[]> stores_;
    // Written by the playback side with every block it plays, read by the
    // capture side (see EchoGate for the threads).
    EchoGate echoGate_;
    int sampleRate_ = kSampleRate;
    int channels_ = kChannels;
    int capacity_ = kCapacity;
    int blockLength_ = kBlockLength;
    int preRoll_ = kPreRoll;

    // Capture side only: the store it writes into, its next block, and the
    // block in which the utterance being recorded began.
    int currentStore_ = 0;
    int nextBlock_ = 0;
    int utteranceStartBlock_ = 0;

    // The phrase hand-off, guarded by engineLock_ and only these.
    bool newPhrase_ = false;
    const CPhraseStore* readyPhrase_ = nullptr;
    int readyStart_ = 0;
    int readyLength_ = 0;
    std::mutex engineLock_;

    // Written by SetPaused on the controlling thread, read by both sides.
    std::atomic<bool> paused_{false};

    // kInputMissing | kOutputMissing, guarded by deviceStateLock_, which is also
    // held while the change is posted so that the posts keep their order.
    int missingSides_ = 0;
    std::mutex deviceStateLock_;
};

}  // namespace murmova
