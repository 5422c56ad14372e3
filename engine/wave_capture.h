#pragma once

#include <atomic>
#include <cstdint>

#include "engine/utterance_detector.h"
#include "engine/wave_device.h"
#include "engine/wave_side.h"

namespace murmova {

class CAudioEngine;

// The capture side: keeps two input buffers queued on the default input,
// detects utterances in every block, records them into the engine's phrase
// stores and publishes each finished one to the playback side.
//
// Open and Close run on the controlling (UI) thread; blocks are processed on
// the input device's thread, under the capture lock, and allocate nothing (see
// WaveSide). Closing waits for the device to give both buffers back (about two
// blocks, a second at most); no block is processed once Close has returned.
class CWaveCapture {
  public:
    // Opens the input of engine's device factory and starts recording. False on
    // any failure, with the side closed again.
    bool Open(CAudioEngine* engine);
    // Stops recording and frees everything; closing a closed side does nothing.
    void Close();
    // While open, on the controlling thread, after the engine's paused flag has
    // changed: the input stops recording (true) or records again (false). What
    // was being recorded is dropped, and listening starts afresh on resume.
    void Pause(bool paused);

  private:
    static constexpr int kBufferCount = 2;

    // Detects, stores and publishes one block; returns whether an utterance is
    // being recorded.
    bool ProcessBlock(const int16_t* samples);

    CAudioEngine* engine_ = nullptr;
    WaveFormat format_;
    int framesPerBuffer_ = 0;

    UtteranceDetector detector_;
    // Input blocks heard since opening, for UtteranceInfo: device time, less the
    // time paused.
    int64_t blocksHeard_ = 0;
    // Block (of blocksHeard_) in which the current utterance was detected.
    int64_t detectionBlock_ = 0;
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
