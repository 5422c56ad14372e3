#pragma once

#include <cstdint>
#include <memory>

#include "engine/audio_engine.h"
#include "engine/wave_device.h"
#include "engine/wave_side.h"
#include "stretcher/time_stretcher.h"

namespace murmova {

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
    // A phrase is ready: the device gives back the idle silence it holds, so
    // that the phrase is refilled and played at once (see WaveSide::SkipIdle).
    void SkipIdle() { side_.SkipIdle(); }

  private:
    static constexpr int kBufferCount = 3;
    // The largest ratio the stretcher accepts; it sizes the stretcher's output queues
    // (MaxInput() * kMaxRatio + 16 frames per channel). Playback asks for 1 / speed, at
    // most 1 since the speed is at least 1: 2 is headroom, down to speed 0.5.
    static constexpr int kMaxRatio = 2;

    // Refills the block and, when it plays a phrase, hands it to the engine's
    // echo gate, placed where it will sound: the device's latency ahead of now.
    bool PlayBlock(int16_t* block);
    // Fills the block with what plays next; returns whether a phrase was being
    // played (its audio or the silence between its repetitions).
    bool Refill(int16_t* block);
    // The steps of a refill; those given the block write from its frame t on and
    // return the frame after what they wrote.
    // The stretcher's ratio for the play under way: 1 / its speed.
    float PlayRatio(int repeat) const;
    // Reads out what the stretcher holds, or else feeds it the next chunk of the phrase.
    int PlayOn(const CAudioEngine::ReadyPhrase& phrase, float ratio, float gain, int16_t* block,
               int t);
    void Feed(const CAudioEngine::ReadyPhrase& phrase, float ratio, float gain);
    // Fades the k frames just read from the read position of a phrase of length frames:
    // in over its first 20 ms, out over its last 80 ms.
    void ApplyFades(int length, int k);
    // Silence after a play, up to pause frames in all.
    int WritePause(int pause, int16_t* block, int t);
    // Counts a play as done; the next starts from the phrase's first frame.
    void NextRepetition();
    void WriteSilence(int16_t* block, int t, int frames) const;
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

    WaveSide side_{WaveSide::Direction::kOutput, kBufferCount,
                   [](void* self, int16_t* block) {
                       return static_cast<CWavePlayback*>(self)->PlayBlock(block);
                   },
                   this};
};

}  // namespace murmova
