#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "stretcher/kernel_choice.h"
#include "stretcher/spectrum_analyzer.h"
#include "tests/stretcher/kernel_targets.h"

namespace murmova {
namespace {

constexpr int kFrame = 512;  // the 11025 Hz row
constexpr int kHop = 256;

// The frame definition written out plainly: sine window over the older and the
// newest hop, peak on the newest hop's first sample, scaled by 2 / N, then a
// positive-exponent DFT in double precision with bin 0 halved.
std::vector<std::complex<double>> ReferenceSpectrum(const std::vector<float>& older,
                                                    const std::vector<float>& newest) {
    std::vector<double> a(kFrame);
    for (int j = 0; j < kHop; ++j) {
        const double w_newest = std::sin(M_PI * (kHop + j) / kFrame) / (kFrame / 2);
        const double w_older = std::sin(M_PI * j / kFrame) / (kFrame / 2);
        a[j] = w_newest * newest[j];
        a[kFrame - kHop + j] = w_older * older[j];
    }
    std::vector<std::complex<double>> x(kFrame / 2);
    for (int k = 0; k < kFrame / 2; ++k) {
        for (int n = 0; n < kFrame; ++n) {
            x[k] += a[n] * std::polar(1.0, 2.0 * M_PI * n * k / kFrame);
        }
    }
    x[0] = {x[0].real() / 2.0, 0.0};
    return x;
}

void ExpectSpectrum(const SpectrumAnalyzer& analyzer, const std::vector<float>& older,
                    const std::vector<float>& newest) {
    const auto expected = ReferenceSpectrum(older, newest);
    for (int k = 0; k < kFrame / 2; ++k) {
        const ComplexBin x = SpectrumAnalyzer::Bin(analyzer.CurrentTransform(0), k);
        ASSERT_NEAR(x.re, expected[k].real(), 2e-5) << "bin " << k;
        ASSERT_NEAR(x.im, expected[k].imag(), 2e-5) << "bin " << k;
    }
}

std::vector<float> Noise(std::mt19937& rng, int frames) {
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(kHop, 0.0f);
    for (int i = 0; i < frames; ++i) {
        out[i] = dist(rng);
    }
    return out;
}

// The frames on every target: as defined, and bit for bit as the portable
// target's, whose windowing the others only vectorise.
class AnalyzerFrames : public testing::OnEveryTarget {};

TEST_P(AnalyzerFrames, MatchTheDefinitionFromFirstHopOn) {
    SpectrumAnalyzer analyzer, portable;
    ASSERT_TRUE(analyzer.Create(kFrame, 0, 1, Kernels()));
    ASSERT_TRUE(portable.Create(kFrame, 0, 1, *KernelsFor(KernelTarget::kPortable)));
    ASSERT_EQ(analyzer.HopLength(), kHop);
    std::mt19937 rng(7);

    // Hops alternate halves; a short hop is zero-padded, a long one cut. Past its
    // length each hop carries junk that must not be read. The first hop after a
    // reset, full or short, sees itself (zero-padded) reversed in time as the older.
    const int lengths[] = {kHop, 100, kHop, kHop + 50};
    for (int first_length : {kHop, 100}) {
        SCOPED_TRACE(first_length);
        analyzer.Reset();
        portable.Reset();
        std::vector<float> older;
        for (size_t h = 0; h <= std::size(lengths); ++h) {
            const int frames = h == 0 ? first_length : lengths[h - 1];
            SCOPED_TRACE(frames);
            const int count = std::min(frames, kHop);
            const std::vector<float> block = Noise(rng, count);
            std::vector<float> given = block;
            given.resize(std::max(frames, kHop));
            std::fill(given.begin() + count, given.end(), 0.5f);
            const float* in = given.data();
            analyzer.Put(&in, frames);
            ExpectSpectrum(
                analyzer, h == 0 ? std::vector<float>(block.rbegin(), block.rend()) : older, block);
            in = given.data();
            portable.Put(&in, frames);
            for (int k = 0; k <= analyzer.BinCount(); ++k) {
                const ComplexBin mine = analyzer.CurrentTransform(0)[k];
                const ComplexBin theirs = portable.CurrentTransform(0)[k];
                ASSERT_EQ(std::bit_cast<uint64_t>(mine), std::bit_cast<uint64_t>(theirs)) << k;
            }
            older = block;
        }
    }
}

MURMOVA_ON_EVERY_TARGET(AnalyzerFrames);

TEST(SpectrumAnalyzer, ResetStartsANewSignal) {
    SpectrumAnalyzer a, b;
    ASSERT_TRUE(a.Create(kFrame, 0, 1, ChosenKernels()));
    ASSERT_TRUE(b.Create(kFrame, 0, 1, ChosenKernels()));
    std::mt19937 rng(3);
    const std::vector<float> noise = Noise(rng, kHop);
    const float* in = noise.data();
    a.Put(&in, kHop);  // leaves the half selector at 1
    a.Reset();
    const std::vector<float> signal = Noise(rng, kHop);
    in = signal.data();
    a.Put(&in, kHop);
    b.Put(&in, kHop);
    for (int k = 0; k <= kFrame / 2; ++k) {
        ASSERT_EQ(a.CurrentTransform(0)[k].re, b.CurrentTransform(0)[k].re) << k;
        ASSERT_EQ(a.CurrentTransform(0)[k].im, b.CurrentTransform(0)[k].im) << k;
    }
}

TEST(SpectrumAnalyzer, ConstantInputPutsItsLevelOnBinZero) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.Create(2048, 0, 1, ChosenKernels()));
    const std::vector<float> ones(1024, 1.0f);
    const float* in = ones.data();
    analyzer.Put(&in, 1024);
    analyzer.Put(&in, 1024);
    double sum = 0.0;
    for (int i = 0; i < 2048; ++i) {
        sum += std::sin(M_PI * i / 2048);
    }
    const ComplexBin level = SpectrumAnalyzer::Bin(analyzer.CurrentTransform(0), 0);
    EXPECT_NEAR(level.re, sum / 1024 / 2, 1e-5);  // about 0.63662
}

// Y is the frame before, channel by channel.
TEST(SpectrumAnalyzer, PreviousIsTheFrameBefore) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.Create(kFrame, 0, 2, ChosenKernels()));
    std::mt19937 rng(11);
    std::vector<ComplexBin> saved(kFrame / 2 + 1);
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> left = Noise(rng, kHop), right = Noise(rng, kHop);
        const float* in[] = {left.data(), right.data()};
        analyzer.Put(in, kHop);
        if (block > 0) {
            for (int k = 0; k <= kFrame / 2; ++k) {
                ASSERT_EQ(analyzer.PreviousTransform(1)[k].re, saved[k].re);
                ASSERT_EQ(analyzer.PreviousTransform(1)[k].im, saved[k].im);
            }
        }
        std::copy_n(analyzer.CurrentTransform(1), kFrame / 2 + 1, saved.begin());
    }
}

// Y' = Y times the hop's rotation: for a delay by the hop, bin k turns by
// e^(-i 2 pi k m / N), at every hop length.
TEST(SpectrumAnalyzer, HopRotationIsAHopsDelay) {
    for (int hop_shift : {0, 1, 2}) {
        SpectrumAnalyzer analyzer;
        ASSERT_TRUE(analyzer.Create(kFrame, hop_shift, 1, ChosenKernels()));
        const int m = analyzer.HopLength();
        for (int k = 0; k < kFrame / 2; ++k) {
            const std::complex<double> expected = std::polar(1.0, -2.0 * M_PI * k * m / kFrame);
            ASSERT_NEAR(analyzer.HopRotation()[k].re, expected.real(), 1e-6) << m << " " << k;
            ASSERT_NEAR(analyzer.HopRotation()[k].im, expected.imag(), 1e-6) << m << " " << k;
        }
    }
}

}  // namespace
}  // namespace murmova
