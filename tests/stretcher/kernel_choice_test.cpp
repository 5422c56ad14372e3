/*
 * Runs the time stretcher once with the portable kernels and once with each vector target the
 * processor has, and demands equal 16-bit output. One test feeds a synthetic signal at several
 * sample rates, channel counts and ratios, the other feeds generated speech. Both pass a callable
 * that builds its own stretcher to StretchOn, because a stretcher takes its kernels when it is
 * created, while the forced target is alive. On a processor without a vector target both tests
 * skip.
 */
#include "stretcher/kernel_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stretcher/time_stretcher.h"
#include "tests/stretcher/kernel_targets.h"
#include "tests/stretcher/signal_fixtures.h"

namespace murmova {
namespace {

// Tones that swell and fade (sounding, silent and ramping groups), one near the
// Nyquist frequency (the fade), noise bursts, digital silence, and peaks above
// full scale (oscillators too loud for 32-bit sums), in `channels` channels that
// differ.
std::vector<std::vector<float>> Program(int sampleRate, int channels, size_t frames) {
    // The fixed seed makes the noise repeat from run to run; the channels draw from one generator
    // in turn, so their bursts differ.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double swell = 0.5 + 0.5 * std::sin(2.0 * M_PI * (0.9 + c) * t);
            // The third tone scales with the sample rate and so stays just under half of it:
            // 21829.5 Hz against 22050 Hz at 44100.
            double v = swell * (0.4 * std::sin(2.0 * M_PI * (180.0 + 40.0 * c) * t) +
                                0.2 * std::sin(2.0 * M_PI * 2333.3 * t) +
                                0.1 * std::sin(2.0 * M_PI * 0.495 * sampleRate * t));
            // Position within the current second, so a two-second signal meets each of the windows
            // below twice.
            const double second = std::fmod(t, 1.0);
            if (second > 0.40 && second < 0.45) {
                v += noise(random);
            } else if (second > 0.6 && second < 0.7) {
                v = 0.0;
            } else if (second > 0.8 && second < 0.85) {
                v *= 6.0;
            }
            out[c][i] = static_cast<float>(v);
        }
    }
    return out;
}

// Returns interleaved samples. Input after the last whole block is dropped, equally for every
// target.
std::vector<int16_t> Stretch(const std::vector<std::vector<float>>& input, int sampleRate,
                             float ratio) {
    const int channels = static_cast<int>(input.size());
    TimeStretcher stretcher;
    EXPECT_TRUE(stretcher.Create(sampleRate, channels, 2));
    const int block = stretcher.MaxInput();
    std::vector<int16_t> out, chunk(8192);
    std::vector<const float*> pointers(channels);
    for (size_t pos = 0; pos + block <= input[0].size(); pos += block) {
        for (int c = 0; c < channels; ++c) {
            pointers[c] = input[c].data() + pos;
        }
        stretcher.Process(pointers.data(), ratio, block);
        int got;
        // Read until nothing is left before the next block goes in. Read counts frames, not
        // samples: with two channels it may give 4096 frames, which fill the 8192 entries of the
        // chunk.
        while ((got = stretcher.Read(chunk.data(), 8192 / channels)) > 0) {
            out.insert(out.end(), chunk.begin(), chunk.begin() + got * channels);
        }
    }
    return out;
}

// The vector targets this processor has.
std::vector<KernelTarget> VectorTargets() {
    std::vector<KernelTarget> targets = AvailableKernelTargets();
    // Relies on the list being non-empty with the portable target in front.
    targets.erase(targets.begin());
    return targets;
}

// The forced target lasts until the callable has returned, so a stretcher created outside the
// callable would miss it.
template <typename F>
auto StretchOn(KernelTarget target, F stretch) {
    const testing::ForcedTarget forced(target);
    return stretch();
}

// The vector targets are an optimisation only: the whole stretcher must give the
// same samples through them as through the portable target.
TEST(KernelChoice, VectorAndPortablePathsGiveIdenticalOutput) {
    if (VectorTargets().empty()) {
        GTEST_SKIP() << "this processor has no vector target";
    }
    ASSERT_TRUE(InitStretchTables());
    const struct {
        int sampleRate;
        int channels;
    } configurations[] = {{44100, 1}, {44100, 2}, {11025, 1}, {96000, 1}};
    for (const auto& config : configurations) {
        const auto input =
            Program(config.sampleRate, config.channels, static_cast<size_t>(config.sampleRate) * 2);
        // The ratio is the inverse of the speed: 0.25 plays four times as fast, 2.0 at half speed.
        for (float ratio : {1.0f, 2.0f, 1.0f / 1.5f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f}) {
            auto stretch = [&] { return Stretch(input, config.sampleRate, ratio); };
            const std::vector<int16_t> portable = StretchOn(KernelTarget::kPortable, stretch);
            // Two empty outputs would compare equal and prove nothing.
            ASSERT_FALSE(portable.empty());
            for (KernelTarget target : VectorTargets()) {
                EXPECT_EQ(portable, StretchOn(target, stretch))
                    << KernelTargetName(target) << ", " << config.sampleRate << " Hz, "
                    << config.channels << " channels, ratio " << ratio;
            }
        }
    }
}

// The same for speech at every speed the trainer offers: the oscillators compute
// their cosine on the vector path, and it must be the table's value exactly.
TEST(KernelChoice, VectorAndPortablePathsGiveIdenticalSpeech) {
    if (VectorTargets().empty()) {
        GTEST_SKIP() << "this processor has no vector target";
    }
    ASSERT_TRUE(InitStretchTables());
    std::string error;
    const std::vector<float> speech = testing::GenerateSpeech(
        "Say the phrase again, a little faster every time.", 150, 44100, ".", &error);
    ASSERT_FALSE(speech.empty()) << error;
    for (float speed : {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        // A new stretcher for each call, so no state carries over from another target or speed.
        auto stretch = [&] {
            TimeStretcher stretcher;
            EXPECT_TRUE(stretcher.Create(44100, 1, 2));
            return testing::StretchSignal(stretcher, speech, 1.0f / speed);
        };
        const std::vector<int16_t> portable = StretchOn(KernelTarget::kPortable, stretch);
        ASSERT_FALSE(portable.empty());
        for (KernelTarget target : VectorTargets()) {
            EXPECT_EQ(portable, StretchOn(target, stretch))
                << KernelTargetName(target) << ", speed " << speed;
        }
    }
}

}  // namespace
}  // namespace murmova
