#pragma once

#include <vector>

#include "stretcher/window_func.h"

typedef struct fftwf_plan_s* fftwf_plan;

namespace murmova {

struct StretchKernels;

// One spectrum bin. Plain floats: std::complex multiplication adds NaN checks
// that the per-bin loops do not need.
struct ComplexBin {
    float re;
    float im;
};

// One channel's newest hop into the frames before the transform. A frame holds
// the newest hop weighted by the window's second half from frame[0], zeros, then
// the older hop weighted by the window's first half at the end (the window peak on
// frame[0]). The end of `frame` was written with the hop before; the newest hop,
// weighted by the window's first half, becomes the end of the next frame, at
// `nextOlder`.
struct FrameSamples {
    const float* window;  // 2 * hop entries
    const float* newest;  // `count` samples, zero-padded to the hop
    int count;
    int hop;
    int size;  // of the frame, at least 2 * hop
    float* frame;
    float* nextOlder;  // hop entries
};

// The windowing of one channel's hop, one path per target (kernel_choice.h).
using WindowFrame = void (*)(const FrameSamples& samples);

// The analysis stage. Windows the last two hops of input per channel (each read
// once, and kept windowed) into a zero-phase frame of N = 2m samples centred on the
// first sample of the newest hop, and transforms it with a positive-exponent real
// DFT (the conjugate of FFTW's r2c; unnormalised; bin 0 halved so a constant sits
// on the scale of a sinusoid's amplitude). With this sign, delaying the input by d
// samples multiplies bin k by e^(+i 2 pi k d / N). The frames are kept as FFTW's
// output, and Bin gives the spectrum where it is read, which spares a pass over
// every bin. The first frame after Reset sees the first hop and its mirror image,
// as if the signal ran backwards before its start.
//
// Owned by one StretchCore; single-threaded except that Create and destruction take
// a process-wide lock around the FFTW planner, which is not thread-safe.
class SpectrumAnalyzer {
  public:
    SpectrumAnalyzer() = default;
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Frees what it holds, then allocates buffers, windows and the transform plan
    // for frames of frameSize samples and hops of (frameSize / 2) >> hopShift. False
    // on any failure, with everything freed. Ends in the reset state.
    bool Create(int frameSize, int hopShift, int channels, const StretchKernels& kernels);
    // The next Put starts a new signal. Allocates nothing.
    void Reset();
    // Frees the buffers and the plan; Create builds them again.
    void Release();
    // Takes one hop of min(frames, m) samples per channel (zero-padded to m) and
    // completes the next frame. Allocates nothing.
    void Put(const float* const* input, int frames);

    int FrameSize() const { return frameSize_; }
    int BinCount() const { return binCount_; }
    int HopLength() const { return hopLength_; }
    int Channels() const { return channels_; }

    // The transforms of the latest frame (X) and the frame before (Y) as FFTW's r2c
    // gives them, BinCount() + 1 entries per channel, bin k of the spectrum being
    // Bin(transform, k). Valid until the next Put.
    const ComplexBin* CurrentTransform(int channel) const { return Transform(current_, channel); }
    const ComplexBin* PreviousTransform(int channel) const {
        return Transform(1 - current_, channel);
    }
    // Bin k of a frame from its transform: the conjugate, for the positive exponent;
    // bin 0 halved, and real.
    static ComplexBin Bin(const ComplexBin* transform, int k) {
        return k == 0 ? ComplexBin{transform[0].re * 0.5f, 0.0f}
                      : ComplexBin{transform[k].re, -transform[k].im};
    }
    // Per bin, e^(-i 2 pi k m / N): Y times it is Y advanced by one hop (Y'), on
    // the phase reference of X. BinCount() entries, fixed from Create on.
    const ComplexBin* HopRotation() const { return hopRotation_.data(); }
    // The unscaled sine window of 2m samples that the frames are weighted with;
    // the oscillator banks derive their overlap weights from it.
    const WindowFunc& SynthesisWindow() const { return windowB_; }

  private:
    ComplexBin* Transform(int role, int channel) const {
        return transforms_ + (static_cast<size_t>(role) * channels_ + channel) * transformStride_;
    }
    float* FrameInput(int role, int channel) const {
        return frames_ + (static_cast<size_t>(role) * channels_ + channel) * frameStride_;
    }

    int firstBlock_ = 1;  // the next Put is the first of a signal
    int nextFrame_ = 0;   // which of the two frames per channel the next Put completes
    int current_ = 0;     // which of the two transforms per channel is X
    int frameSize_ = 0;
    int binCount_ = 0;
    int hopLength_ = 0;
    int channels_ = 0;

    std::vector<ComplexBin> hopRotation_;  // e^(-i 2 pi k m / N)
    WindowFunc windowA_;                   // analysis window, scaled by 2 / N
    WindowFunc windowB_;                   // unscaled

    // Two frames per channel, the transform's input, FFTW-aligned, N samples
    // frameStride_ apart: one is transformed, which may overwrite it, while the
    // other takes the older hop of the frame after.
    float* frames_ = nullptr;
    size_t frameStride_ = 0;
    // Per role (X and Y, swapping every frame) and channel, FFTW-aligned, N/2 + 1
    // entries transformStride_ apart, each as aligned as the first.
    ComplexBin* transforms_ = nullptr;
    size_t transformStride_ = 0;
    fftwf_plan plan_ = nullptr;
    const StretchKernels* kernels_ = nullptr;  // its owner's, from Create
};

}  // namespace murmova
