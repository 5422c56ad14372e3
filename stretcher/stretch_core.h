#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "stretcher/oscillator_bank.h"
#include "stretcher/spectrum_analyzer.h"
#include "stretcher/time_map.h"

namespace murmova {

// Ties the stages together for TimeStretcher: the analyzer takes each hop, the
// oscillator banks render the hop before it through the time map, and Read mixes
// the banks' queues into saturated 16-bit PCM. Same contract as TimeStretcher:
// one thread at a time; Create allocates, nothing else does.
class StretchCore {
  public:
    StretchCore() = default;
    StretchCore(const StretchCore&) = delete;
    StretchCore& operator=(const StretchCore&) = delete;

    // Picks the configuration row for sampleRate and builds every stage. On failure
    // everything built is freed, the core stays uninitialised and false returns.
    bool Create(int sampleRate, int channels, int maxRatio);
    void Reset();
    bool Process(const float* const* input, float ratio, int frames);
    int Read(int16_t* out, int maxFrames);

    bool Initialised() const { return initialised_ != 0; }
    int FrameSize() const { return frameSize_; }
    int HopLength() const { return hopLength_; }
    int Available() const { return available_; }
    // Output frames per channel the queues hold; one hop at maxRatio fills
    // HopLength() * maxRatio of it.
    int Capacity() const { return capacity_; }
    int BankCount() const { return bankCount_; }
    const OscillatorBank& Bank(int i) const { return banks_[i]; }

  private:
    void Release();

    int initialised_ = 0;
    int channels_ = 0;
    int frameSize_ = 0;  // N, samples
    int hopShift_ = 0;
    int hopLength_ = 0;  // m, frames per Process
    int maxRatio_ = 0;
    int available_ = 0;  // output frames queued and not yet read
    SpectrumAnalyzer analyzer_;
    int bankCount_ = 0;
    std::unique_ptr<OscillatorBank[]> banks_;
    TimeMap timeMap_;
    int capacity_ = 0;
    std::vector<int64_t> mix_;                 // capacity_ frames per channel
    std::vector<int64_t*> mixRows_;            // one per channel
    const StretchKernels* kernels_ = nullptr;  // ChosenKernels() at Create
};

}  // namespace murmova
