#pragma once

#include <cstdint>
#include <memory>

#include "stretcher/stretch_tables.h"

namespace murmova {

class StretchCore;

// Changes the duration of a signal by a ratio without changing its pitch.
//
// Calling order: Create, MaxInput; for every signal Reset, then any number of
// Process calls, each followed by Read calls until Available() is 0; Destroy.
// The output of a Process call becomes available during the next one, so the
// first Process after Reset yields nothing and the last block is rendered only
// if another Process follows.
//
// Not thread-safe: all calls on one object come from one thread at a time.
// Create allocates everything; Process, Read, Available and Reset allocate nothing.
class TimeStretcher {
  public:
    TimeStretcher();
    ~TimeStretcher();
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    // Configures for sampleRate (at most 96000), channels >= 1 and ratios up to
    // maxRatio >= 1. Frees any previous core first. False on any failure.
    bool Create(int sampleRate, int channels, int maxRatio);
    // Frames that one Process call takes (the hop length); 0 without a core.
    int MaxInput() const;
    // Drops all input and output held inside; the next Process starts a new signal.
    // False only when no core exists.
    bool Reset();
    // Takes min(frames, MaxInput()) frames from each channel's buffer (full scale 1.0)
    // and stretches them by ratio (output frames per input frame, 0 < ratio <= maxRatio).
    // A ratio that is not finite or not above 0, or frames <= 0, returns false and
    // changes nothing.
    // So does a null input or a ratio above the maxRatio given to Create, whose
    // output the queues were not sized for.
    bool Process(const float* const* input, float ratio, int frames);
    // Frames queued for reading.
    int Available() const;
    // Writes min(Available(), maxFrames) frames of interleaved 16-bit PCM to out,
    // saturating at the 16-bit limits, and returns their count.
    int Read(int16_t* out, int maxFrames);
    // Frees the core; the object returns to its state after construction.
    void Destroy();

  private:
    std::unique_ptr<StretchCore> core_;
};

}  // namespace murmova
