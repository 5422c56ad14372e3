#pragma once

#include <atomic>
#include <cstdint>

#include "engine/side_setup.h"
#include "engine/utterance_detector.h"
#include "engine/wave_side.h"

namespace murmova {

class CPhraseStore;
class EchoGate;
class PhraseExchange;

// The capture side: keeps two input buffers queued on the default input,
// detects utterances in every block (hearing through the echo gate), records
// them into two phrase stores by turns and publishes each finished one to the
// playback side through the phrase exchange.
//
// Open and Close run on the controlling (UI) thread; blocks are processed on
// the input device's thread, under the capture lock, and allocate nothing (see
// WaveSide). Closing waits for the device to give both buffers back (about two
// blocks, a second at most); no block is processed once Close has returned.
class CWaveCapture {
  public:
    // Opens the input of setup's device factory and starts recording into
    // stores[0] and stores[1]. The stores, the exchange and the gate must stay
    // valid until Close. False on any failure, with the side closed again.
    bool Open(const SideSetup& setup, CPhraseStore* stores, PhraseExchange& exchange,
              EchoGate& echoGate);
    // Stops recording and frees everything; closing a closed side does nothing.
    void Close();
    // While open, on the controlling thread, after the device state's paused flag
    // has changed: the input stops recording (true) or records again (false). What
    // was being recorded is dropped, and listening starts afresh on resume.
    void Pause(bool paused);

  private:
    static constexpr int kBufferCount = 2;

    // Detects, stores and publishes one block; returns whether an utterance is
    // being recorded.
    bool ProcessBlock(const int16_t* samples);

    SideSetup setup_;
    CPhraseStore* stores_ = nullptr;
    PhraseExchange* exchange_ = nullptr;
    EchoGate* echoGate_ = nullptr;

    UtteranceDetector detector_;
    // Input blocks heard since opening, for UtteranceInfo: device time, less the
    // time paused.
    int64_t blocksHeard_ = 0;
    // Block (of blocksHeard_) in which the current utterance was detected, and
    // the echo gate's estimates it was detected with.
    int64_t detectionBlock_ = 0;
    int32_t detectionEchoDelay_ = -1;
    float detectionEchoCoupling_ = 1.0f;
    // The store being written, its next block, and the block in which the
    // utterance being recorded began.
    int currentStore_ = 0;
    int nextBlock_ = 0;
    int utteranceStartBlock_ = 0;
    // The last recording ended at the longest length (WM_ROOM_TOO_LOUD last posted 1).
    bool endedAtLongest_ = false;
    // Set by a pause: the next block handled drops the utterance under way and
    // starts the detector afresh, also when the pause has ended before it came.
    std::atomic<bool> listenAfresh_{false};

    WaveSide side_{WaveSide::Direction::kInput, kBufferCount,
                   [](void* self, int16_t* samples) {
                       return static_cast<CWaveCapture*>(self)->ProcessBlock(samples);
                   },
                   this};
};

}  // namespace murmova
