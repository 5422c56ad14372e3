/*
 * Windows successive hops of each channel into overlapping frames and turns them into spectra with
 * FFTW. Two frames and two transforms per channel alternate: Put completes and transforms one
 * frame, while the newest hop is also stored, windowed, as the tail of the other for the next
 * call. Create must succeed before Put is of use, and it ends with Reset, after which the next Put
 * makes up the missing older hop by mirroring. Create and Release share a lock around FFTW's
 * planner; Put runs without it.
 */
#include "stretcher/spectrum_analyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "stretcher/kernel_choice.h"

namespace murmova {

namespace {

// FFTW's planner and plan destruction share global state.
std::mutex& FftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

SpectrumAnalyzer::~SpectrumAnalyzer() {
    Release();
}

void SpectrumAnalyzer::Release() {
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        if (plan_) {
            fftwf_destroy_plan(plan_);
        }
        fftwf_free(frames_);
        fftwf_free(transforms_);
    }
    plan_ = nullptr;
    frames_ = nullptr;
    transforms_ = nullptr;
    frameStride_ = transformStride_ = 0;
    hopRotation_ = {};
    frameSize_ = binCount_ = hopLength_ = channels_ = 0;
}

bool SpectrumAnalyzer::Create(int frameSize, int hopShift, int channels,
                              const StretchKernels& kernels) {
    Release();
    if (frameSize < 4 || hopShift < 0 || channels < 1) {
        return false;
    }
    const int n = frameSize;
    const int bins = n / 2;
    const int m = bins >> hopShift;
    if (m < 1) {
        return false;
    }
    try {
        hopRotation_.resize(bins);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    if (!windowA_.Create(2 * m) || !windowB_.Create(2 * m)) {
        Release();
        return false;
    }
    static_assert(sizeof(ComplexBin) == sizeof(fftwf_complex), "transforms are FFTW's arrays");
    // The plan runs on every frame and transform array, so each must be aligned as
    // the first: 64 bytes apart suits any vector width.
    const size_t frame_stride = (static_cast<size_t>(n) + 15) / 16 * 16;
    // Eight complex floats take 64 bytes, so for 1024 bins the 1025 entries round up to 1032.
    const size_t stride = (static_cast<size_t>(bins) + 1 + 7) / 8 * 8;
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        frames_ = fftwf_alloc_real(2 * frame_stride * channels);
        transforms_ = reinterpret_cast<ComplexBin*>(fftwf_alloc_complex(2 * stride * channels));
        if (frames_ && transforms_) {
            // The transform may overwrite its frame, since the older hop that the next Put needs
            // is kept in the other frame.
            plan_ = fftwf_plan_dft_r2c_1d(n, frames_, reinterpret_cast<fftwf_complex*>(transforms_),
                                          FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        }
    }
    if (!plan_) {
        Release();
        return false;
    }

    std::fill_n(frames_, 2 * frame_stride * channels, 0.0f);
    std::fill_n(transforms_, 2 * stride * channels, ComplexBin{0.0f, 0.0f});
    frameStride_ = frame_stride;
    transformStride_ = stride;
    kernels_ = &kernels;
    frameSize_ = n;
    binCount_ = bins;
    hopLength_ = m;
    channels_ = channels;
    for (int k = 0; k < bins; ++k) {
        // With hopShift 0, m is n / 2 and theta is -pi k, so the factors alternate between about 1
        // and -1.
        const double theta = static_cast<double>(-m * k) * 2.0 * M_PI / n;
        hopRotation_[k] = {static_cast<float>(std::cos(theta)),
                           static_cast<float>(std::sin(theta))};
    }
    // Scaling by 2 / N makes a full-scale sinusoid come out near amplitude 1.
    float* a = windowA_.Table();
    for (int i = 0; i < 2 * m; ++i) {
        a[i] /= static_cast<float>(bins);
    }
    Reset();
    return true;
}

void SpectrumAnalyzer::Reset() {
    // The buffers and role indices can stay as they are: the mirrored hop overwrites the stale
    // tail, and the two roles are interchangeable.
    firstBlock_ = 1;
}

void SpectrumAnalyzer::Put(const float* const* input, int frames) {
    const int m = hopLength_;
    const int n = frameSize_;
    const int count = std::clamp(frames, 0, m);
    const float* w = windowA_.Table();
    const int role = nextFrame_;
    current_ = 1 - current_;
    for (int c = 0; c < channels_; ++c) {
        float* frame = FrameInput(role, c);
        if (firstBlock_) {
            // The older hop is the first one mirrored: for a full hop, reversed in
            // time.
            for (int j = 0; j < m; ++j) {
                // A short hop reads as zero past count: with m 4 and count 3, j 0 gives d 3, a
                // zero.
                const int d = m - 1 - j;
                frame[n - m + j] = w[j] * (d < count ? input[c][d] : 0.0f);
            }
        }
        kernels_->windowFrame({w, input[c], count, m, n, frame, FrameInput(1 - role, c) + n - m});
        fftwf_execute_dft_r2c(plan_, frame,
                              reinterpret_cast<fftwf_complex*>(Transform(current_, c)));
    }
    // The roles swap only after the loop, since every channel of a hop must use the same pair.
    nextFrame_ = 1 - role;
    firstBlock_ = 0;
}

}  // namespace murmova
