#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/wave_buffer_set.h"
#include "engine/wave_device.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

class CAudioEngine;

// The playback side: keeps three output buffers queued on the default output
// and refills each one the device gives back, with the ready phrase played
// through the stretcher at the chosen speed, volume and fades, the pauses
// between repetitions, or silence.
//
// Open and Close run on the controlling (UI) thread; the output-block handler
// runs on the output device's thread under the playback lock, which also guards
// every stretcher call, and allocates nothing. Closing waits for the device to
// give all three buffers back (about 0.3 s, a second at most); no handler runs
// once Close has returned.
class CWavePlayback {
  public:
    CWavePlayback() = default;
    ~CWavePlayback();
    CWavePlayback(const CWavePlayback&) = delete;
    CWavePlayback& operator=(const CWavePlayback&) = delete;

    // Creates the stretcher, opens the output of engine's device factory and
    // queues three silent blocks. False on any failure, with the side closed.
    bool Open(CAudioEngine* engine);
    // Stops and frees everything; closing a closed side does nothing.
    void Close();

    // Repetitions for a repeat setting: 1 to 10, "∞" (without end), "S" and "X" (5).
    static int Repetitions(int repeat);

  private:
    static constexpr int kBufferCount = 3;
    static constexpr int kMaxRatio = 2;

    static void OutputBlockHandler(void* instance, WaveHeader* header);
    // Fills the block with what plays next; returns whether a phrase was being
    // played (its audio or the silence between its repetitions).
    bool Refill(int16_t* block);
    bool OpenSteps(CAudioEngine* engine);

    CAudioEngine* engine_ = nullptr;
    TimeStretcher stretcher_;
    // One buffer of MaxInput() floats per channel, and the table pointing at them.
    std::unique_ptr<std::unique_ptr<float[]>[]> channelBuffers_;
    std::unique_ptr<float*[]> channelTable_;
    std::unique_ptr<WaveDevice> device_;
    WaveFormat format_;
    WaveBufferSet buffers_;
    std::mutex lock_;
    int framesPerBuffer_ = 0;
    std::atomic<bool> stop_{false};
    // Whether the last block came back from a missing device (handler only).
    bool deviceMissing_ = false;

    // Frames of the phrase handed to the stretcher in the current repetition.
    int readPosition_ = 0;
    // Frames of silence written after the current repetition.
    int silenceWritten_ = 0;
    // Completed repetitions of the current phrase.
    int repetitionsDone_ = 0;
};

}  // namespace murmova
