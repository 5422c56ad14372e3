#pragma once

#include <cstdint>
#include <memory>

#include "engine/wave_device.h"
#include "engine/wave_side.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

class CAudioEngine;

// The playback side: keeps three output buffers queued on the default output
// and refills each one the device gives back, with the ready phrase played
// through the stretcher at the chosen speed, volume and fades, the pauses
// between repetitions, or silence.
//
// Open and Close run on the controlling (UI) thread; blocks are refilled on the
// output device's thread under the playback lock, which also guards every
// stretcher call, and allocate nothing (see WaveSide). Closing waits for the
// device to give all three buffers back (about 0.3 s, a second at most); no
// block is refilled once Close has returned.
class CWavePlayback {
  public:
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

    // Fills the block with what plays next; returns whether a phrase was being
    // played (its audio or the silence between its repetitions).
    bool Refill(int16_t* block);
    // The stretcher and its input buffers; false when memory is short.
    bool CreateStretcher();

    CAudioEngine* engine_ = nullptr;
    TimeStretcher stretcher_;
    // One buffer of MaxInput() floats per channel, and the table pointing at them.
    std::unique_ptr<std::unique_ptr<float[]>[]> channelBuffers_;
    std::unique_ptr<float*[]> channelTable_;
    WaveFormat format_;
    int framesPerBuffer_ = 0;

    // Frames of the phrase handed to the stretcher in the current repetition.
    int readPosition_ = 0;
    // Frames of silence written after the current repetition.
    int silenceWritten_ = 0;
    // Completed repetitions of the current phrase.
    int repetitionsDone_ = 0;

    WaveSide side_{
        WaveSide::Direction::kOutput, kBufferCount,
        [](void* self, int16_t* block) { return static_cast<CWavePlayback*>(self)->Refill(block); },
        this};
};

}  // namespace murmova
