#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/utterance_detector.h"
#include "engine/wave_buffer_set.h"
#include "engine/wave_device.h"

namespace murmova {

class CAudioEngine;

// The capture side: keeps two input buffers queued on the default input,
// detects utterances in every block, records them into the engine's phrase
// stores and publishes each finished one to the playback side.
//
// Open and Close run on the controlling (UI) thread; the input-block handler
// runs on the input device's thread, under the capture lock, and allocates
// nothing. Closing waits for the device to give both buffers back (about two
// blocks, a second at most); no handler runs once Close has returned.
class CWaveCapture {
  public:
    CWaveCapture() = default;
    ~CWaveCapture();
    CWaveCapture(const CWaveCapture&) = delete;
    CWaveCapture& operator=(const CWaveCapture&) = delete;

    // Opens the input of engine's device factory and starts recording. False on
    // any failure, with the side closed again.
    bool Open(CAudioEngine* engine);
    // Stops recording and frees everything; closing a closed side does nothing.
    void Close();

  private:
    static constexpr int kBufferCount = 2;

    static void InputBlockHandler(void* instance, WaveHeader* header);
    // Detects, stores and publishes one block; deviceMissing: the block is the
    // silence of a missing device.
    void ProcessBlock(const int16_t* samples, bool deviceMissing);
    bool OpenSteps(CAudioEngine* engine);

    CAudioEngine* engine_ = nullptr;
    std::unique_ptr<WaveDevice> device_;
    WaveBufferSet buffers_;
    WaveFormat format_;
    // Held by the handler for a whole block, and by Close while it takes the
    // buffers back.
    std::mutex lock_;
    int framesPerBuffer_ = 0;
    // Set by Close before it takes lock_; a handler that sees it leaves the
    // buffer alone and does not queue it again.
    std::atomic<bool> stop_{false};
    // Whether the last block came from a missing device (handler only).
    bool deviceMissing_ = false;

    UtteranceDetector detector_;
    // Input blocks handled since opening: device time, for UtteranceInfo.
    int64_t blocksHeard_ = 0;
    // Block (of blocksHeard_) in which the current utterance was detected.
    int64_t detectionBlock_ = 0;
};

}  // namespace murmova
