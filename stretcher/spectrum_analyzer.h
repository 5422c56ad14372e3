#pragma once

#include <vector>

#include "stretcher/window_func.h"

typedef struct fftwf_plan_s* fftwf_plan;

namespace murmova {

// One spectrum bin. Plain floats: std::complex multiplication adds NaN checks
// that the per-bin loops do not need.
struct ComplexBin {
    float re;
    float im;
};

// One channel's frame after the transform: FFTW's output (bins + 1 entries) and
// where X goes.
struct FrameBins {
    const float (*transform)[2];
    ComplexBin* current;
    int bins;
};

// One channel's frame before the transform: the newest hop weighted by the
// window's second half from frame[0], zeros, then the older hop weighted by the
// window's first half at the end (the window peak on frame[0]).
struct FrameSamples {
    const float* window;  // 2 * hop entries
    const float* newest;
    const float* older;
    int hop;
    int size;  // of the frame, at least 2 * hop
    float* frame;
};

// The portable paths or, where UseAvx2Paths() (kernel_choice.h), the same code
// compiled for AVX2; chosen at Create.
using WindowFrame = void (*)(const FrameSamples& samples);
using FinishFrame = void (*)(const FrameBins& frame);

// The analysis stage. Keeps the last two hops of input per channel, windows them
// into a zero-phase frame of N = 2m samples centred on the first sample of the
// newest hop, and transforms it with a positive-exponent real DFT (the conjugate of
// FFTW's r2c; unnormalised; bin 0 halved so a constant sits on the scale of a
// sinusoid's amplitude). With this sign, delaying the input by d samples multiplies
// bin k by e^(+i 2 pi k d / N). The first frame after Reset sees the first hop and
// its mirror image, as if the signal ran backwards before its start.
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
    bool Create(int frameSize, int hopShift, int channels);
    // The next Put starts a new signal. Allocates nothing.
    void Reset();
    // Frees the buffers and the plan; Create builds them again.
    void Release();
    // Stores one hop of min(frames, m) samples per channel (zero-padded to m) and
    // completes the next frame. Allocates nothing.
    void Put(const float* const* input, int frames);

    int FrameSize() const { return frame_size_; }
    int BinCount() const { return bin_count_; }
    int HopLength() const { return hop_length_; }
    int Channels() const { return channels_; }

    // Views of the latest frame (X) and the frame before (Y); BinCount() entries per
    // channel. Valid until the next Put.
    const ComplexBin* Current(int channel) const { return Spectrum(current_, channel); }
    const ComplexBin* Previous(int channel) const { return Spectrum(1 - current_, channel); }
    // Per bin, e^(-i 2 pi k m / N): Y times it is Y advanced by one hop (Y'), on
    // the phase reference of X. BinCount() entries, fixed from Create on.
    const ComplexBin* HopRotation() const { return hop_rotation_.data(); }
    // The unscaled sine window of 2m samples that the frames are weighted with;
    // the oscillator banks derive their overlap weights from it.
    const WindowFunc& SynthesisWindow() const { return window_b_; }

  private:
    const ComplexBin* Spectrum(int role, int channel) const {
        return spectra_[role].data() + static_cast<size_t>(channel) * bin_count_;
    }
    void CompleteFrame(int channel, int newestHalf);

    int first_block_ = 1;    // the next Put is the first of a signal
    int half_selector_ = 0;  // half of the input buffer that takes the next hop
    int current_ = 0;        // which of the two spectrum arrays is X
    int frame_size_ = 0;
    int bin_count_ = 0;
    int hop_length_ = 0;
    int channels_ = 0;

    std::vector<ComplexBin> spectra_[2];    // X and Y, roles swap every frame
    std::vector<ComplexBin> hop_rotation_;  // e^(-i 2 pi k m / N)
    std::vector<float> input_;              // 2m samples per channel, two halves
    WindowFunc window_a_;                   // analysis window, scaled by 2 / N
    WindowFunc window_b_;                   // unscaled

    float* fft_in_ = nullptr;  // N reals, FFTW-aligned
    void* fft_out_ = nullptr;  // N/2 + 1 fftwf_complex
    fftwf_plan plan_ = nullptr;
    WindowFrame window_frame_ = nullptr;
    FinishFrame finish_frame_ = nullptr;
};

}  // namespace murmova
