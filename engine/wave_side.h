#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/wave_buffer_set.h"
#include "engine/wave_device.h"

namespace murmova {

class CAudioEngine;

// The device half of one side of the engine: opens the input or the output of
// the engine's device factory, keeps the side's buffers queued, hands each
// buffer the device gives back to the side's block function and queues it
// again. After every block it tells the engine whether the device has gone
// missing or come back (on a change) and posts the side's state notification
// (WM_RECORDING_STATE or WM_PLAYBACK_STATE), which is 0 while the device is
// missing. An output block refilled while the side is not busy is silence that
// nothing waits for: it is queued marked kWaveHeaderIdle (so are the silent
// blocks queued at opening), and a device may hold it back until SkipIdle.
//
// Open and Close run on the controlling thread. The block function runs on the
// device's thread under the side's lock, which Close also takes while it takes
// the buffers back; the block function must allocate nothing and wait on
// nothing but the short locks. Close waits for the device to give every buffer
// back (kTakeBackLimit at most), then closes the device; once Close has
// returned no block function runs. An owner declares its WaveSide after all
// that the block function uses, so that the device stops before those go away.
class WaveSide {
  public:
    enum class Direction { kInput, kOutput };
    // Reads (input) or fills (output) one block of samples; returns whether the
    // side is busy: recording an utterance, or playing a phrase.
    using BlockFunction = bool (*)(void* instance, int16_t* samples);

    // block is called with instance for every block; both must stay valid until
    // Close.
    WaveSide(Direction direction, int bufferCount, BlockFunction block, void* instance);
    // Close.
    ~WaveSide();
    WaveSide(const WaveSide&) = delete;
    WaveSide& operator=(const WaveSide&) = delete;

    // On a closed side: opens the device of engine's factory in format and
    // queues the buffers, framesPerBuffer frames each and silent; an input
    // starts recording. False on any failure; Close frees what was opened.
    bool Open(CAudioEngine* engine, const WaveFormat& format, int framesPerBuffer);
    // Stops the device and frees the buffers; closing a closed side does nothing.
    void Close();
    // Output: lets the device give back the idle blocks it holds, so that they
    // are refilled at once. From any thread while the side is open.
    void SkipIdle();
    // Input, on the controlling thread while open: the device stops recording and
    // keeps the buffers (true), or records again (false). Pausing posts the side's
    // state 0 after any block in progress, as no block comes back to post it, and
    // the input no longer counts as missing: the engine's paused flag is set
    // before, so that the blocks handled meanwhile are not recorded and report no
    // device. Resuming reports a missing device again with its next block.
    void Pause(bool paused);
    // The device's timing, for the block function.
    WaveTiming Timing() { return device_->Timing(); }

  private:
    static void BlockHandler(void* instance, WaveHeader* header);

    const Direction direction_;
    const int bufferCount_;
    const BlockFunction block_;
    void* const instance_;

    CAudioEngine* engine_ = nullptr;
    std::unique_ptr<WaveDevice> device_;
    WaveBufferSet buffers_;
    // Held by the handler for a whole block, and by Close while it takes the
    // buffers back.
    std::mutex lock_;
    // Set by Close before it takes lock_; a handler that sees it leaves the
    // buffer alone and does not queue it again.
    std::atomic<bool> stop_{false};
    // Whether the last block came from a missing device (handler only).
    bool deviceMissing_ = false;
};

}  // namespace murmova
