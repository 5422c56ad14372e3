#include "stretcher/spectrum_analyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "stretcher/kernel_choice.h"

namespace murmova {

namespace {

[[gnu::always_inline]] inline void WindowFrameBody(const FrameSamples& s) {
    const float* __restrict w = s.window;
    const float* __restrict newest = s.newest;
    const float* __restrict older = s.older;
    float* __restrict a = s.frame;
    const int m = s.hop;
    const int n = s.size;
    for (int j = 0; j < m; ++j) {
        a[j] = w[m + j] * newest[j];
    }
    std::fill(a + m, a + n - m, 0.0f);
    for (int j = 0; j < m; ++j) {
        a[n - m + j] = w[j] * older[j];
    }
}

void WindowFramePortable(const FrameSamples& s) {
    WindowFrameBody(s);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void WindowFrameAvx2(const FrameSamples& s) {
    WindowFrameBody(s);
}
#endif

WindowFrame SelectWindowFrame() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx2Paths()) {
        return WindowFrameAvx2;
    }
#endif
    return WindowFramePortable;
}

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
        fftwf_free(fft_in_);
        fftwf_free(transforms_);
    }
    plan_ = nullptr;
    fft_in_ = nullptr;
    transforms_ = nullptr;
    transform_stride_ = 0;
    hop_rotation_ = {};
    input_ = {};
    frame_size_ = bin_count_ = hop_length_ = channels_ = 0;
}

bool SpectrumAnalyzer::Create(int frameSize, int hopShift, int channels) {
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
        hop_rotation_.resize(bins);
        input_.assign(static_cast<size_t>(2 * m) * channels, 0.0f);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    if (!window_a_.Create(2 * m) || !window_b_.Create(2 * m)) {
        Release();
        return false;
    }
    static_assert(sizeof(ComplexBin) == sizeof(fftwf_complex), "transforms are FFTW's arrays");
    // The plan runs on every transform array, so each must be aligned as the first:
    // 64 bytes apart suits any vector width.
    const size_t stride = (static_cast<size_t>(bins) + 1 + 7) / 8 * 8;
    {
        std::lock_guard<std::mutex> lock(FftwPlannerMutex());
        fft_in_ = fftwf_alloc_real(n);
        transforms_ = reinterpret_cast<ComplexBin*>(fftwf_alloc_complex(2 * stride * channels));
        if (fft_in_ && transforms_) {
            plan_ = fftwf_plan_dft_r2c_1d(n, fft_in_, reinterpret_cast<fftwf_complex*>(transforms_),
                                          FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        }
    }
    if (!plan_) {
        Release();
        return false;
    }

    std::fill_n(transforms_, 2 * stride * channels, ComplexBin{0.0f, 0.0f});
    transform_stride_ = stride;
    window_frame_ = SelectWindowFrame();
    frame_size_ = n;
    bin_count_ = bins;
    hop_length_ = m;
    channels_ = channels;
    for (int k = 0; k < bins; ++k) {
        const double theta = static_cast<double>(-m * k) * 2.0 * M_PI / n;
        hop_rotation_[k] = {static_cast<float>(std::cos(theta)),
                            static_cast<float>(std::sin(theta))};
    }
    // Scaling by 2 / N makes a full-scale sinusoid come out near amplitude 1.
    float* a = window_a_.Table();
    for (int i = 0; i < 2 * m; ++i) {
        a[i] /= static_cast<float>(bins);
    }
    Reset();
    return true;
}

void SpectrumAnalyzer::Reset() {
    half_selector_ = 0;
    first_block_ = 1;
}

void SpectrumAnalyzer::Put(const float* const* input, int frames) {
    const int m = hop_length_;
    const int count = std::clamp(frames, 0, m);
    const int stride = 2 * m;
    if (first_block_) {
        half_selector_ = 0;
    }
    const int half = half_selector_;
    for (int c = 0; c < channels_; ++c) {
        float* buffer = input_.data() + static_cast<size_t>(c) * stride;
        if (first_block_) {
            // Mirror the first hop into the other half: for a full hop the older half
            // holds it reversed in time.
            std::copy_n(input[c], count, buffer);
            std::fill(buffer + count, buffer + stride, 0.0f);
            for (int d = 0; d < count; ++d) {
                buffer[stride - 1 - d] = buffer[d];
            }
        } else {
            float* dest = buffer + half * m;
            std::copy_n(input[c], count, dest);
            std::fill(dest + count, dest + m, 0.0f);
        }
    }
    current_ = 1 - current_;
    for (int c = 0; c < channels_; ++c) {
        CompleteFrame(c, half);
    }
    half_selector_ = 1 - half;
    first_block_ = 0;
}

void SpectrumAnalyzer::CompleteFrame(int channel, int newestHalf) {
    const int m = hop_length_;
    const int n = frame_size_;
    const float* buffer = input_.data() + static_cast<size_t>(channel) * 2 * m;
    // Zero-phase frame: the window peak on a[0], the older hop wrapped to the end.
    window_frame_(
        {window_a_.Table(), buffer + newestHalf * m, buffer + (1 - newestHalf) * m, m, n, fft_in_});
    fftwf_execute_dft_r2c(plan_, fft_in_,
                          reinterpret_cast<fftwf_complex*>(Transform(current_, channel)));
}

}  // namespace murmova
