#include "stretcher/time_stretcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "stretcher/stretch_core.h"
#include "stretcher/time_map.h"
#include "tests/stretcher/kernel_targets.h"
#include "tests/stretcher/signal_fixtures.h"

namespace murmova {
namespace {

using testing::Sine;
using testing::StretchSignal;
using testing::ZeroCrossingFrequency;

class TimeStretcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(InitStretchTables());
        ASSERT_TRUE(stretcher_.Create(44100, 1, 2));
        stretcher_.Reset();
    }
    bool Feed(float ratio, int frames, float value = 0.25f) {
        block_.assign(std::max(frames, 1), value);
        const float* in = block_.data();
        return stretcher_.Process(&in, ratio, frames);
    }
    std::vector<int16_t> ReadAll() {
        std::vector<int16_t> out(stretcher_.Available());
        EXPECT_EQ(stretcher_.Read(out.data(), static_cast<int>(out.size())), out.size());
        return out;
    }

    TimeStretcher stretcher_;
    std::vector<float> block_;
};

TEST(TimeStretcherState, WithoutCoreOrAfterAFailedCreateEverythingIsInert) {
    ASSERT_TRUE(InitStretchTables());
    const std::vector<float> block(1024, 0.5f);
    const float* in = block.data();
    int16_t out[16];

    TimeStretcher none;
    EXPECT_EQ(none.MaxInput(), 0);
    EXPECT_FALSE(none.Reset());
    EXPECT_FALSE(none.Process(&in, 1.0f, 1024));
    EXPECT_EQ(none.Available(), 0);
    EXPECT_EQ(none.Read(out, 16), 0);

    TimeStretcher failed;
    EXPECT_FALSE(failed.Create(96001, 1, 2));
    EXPECT_EQ(failed.MaxInput(), 0);
    EXPECT_TRUE(failed.Reset());
    EXPECT_FALSE(failed.Process(&in, 1.0f, 1024));
    EXPECT_EQ(failed.Available(), 0);
    EXPECT_EQ(failed.Read(out, 16), 0);

    // A good Create after a failed one works; Destroy returns to no core.
    ASSERT_TRUE(failed.Create(44100, 1, 2));
    EXPECT_EQ(failed.MaxInput(), 1024);
    failed.Destroy();
    EXPECT_EQ(failed.MaxInput(), 0);
    EXPECT_FALSE(failed.Reset());
}

TEST_F(TimeStretcherTest, OutputOfAHopArrivesWithTheNextOne) {
    const struct {
        float ratio;
        int frames;
    } cases[] = {{1.0f, 1024}, {0.5f, 512}, {2.0f, 2048}, {0.75f, 768}, {1.0f / 6.0f, 170}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        ASSERT_TRUE(stretcher_.Reset());
        ASSERT_TRUE(Feed(c.ratio, 1024));
        EXPECT_EQ(stretcher_.Available(), 0);
        ASSERT_TRUE(Feed(1.0f, 1024));  // renders the first hop at its own ratio
        EXPECT_EQ(stretcher_.Available(), c.frames);
    }
}

TEST_F(TimeStretcherTest, NoFrameGainedOrLostAtBlockBoundaries) {
    const float ratios[] = {0.5f, 0.75f, 1.0f, 2.0f, 1.0f / 1.5f, 1.0f / 3.0f, 1.0f / 6.0f, 0.3f};
    // Full hops, a short last one, one-frame hops, and hops cut to MaxInput.
    const int pattern[] = {1024, 1024, 300, 1, 1024, 700, 1, 1, 5000, 1024};
    for (float ratio : ratios) {
        SCOPED_TRACE(ratio);
        ASSERT_TRUE(stretcher_.Reset());
        long long frames_in = 0, frames_out = 0;
        for (int round = 0; round < 6; ++round) {
            for (int frames : pattern) {
                ASSERT_TRUE(Feed(ratio, frames));
                frames_out += ReadAll().size();
                frames_in += std::min(frames, 1024);
            }
        }
        ASSERT_TRUE(Feed(ratio, 1024));
        frames_out += ReadAll().size();
        EXPECT_EQ(frames_out, frames_in * TimeMap::Step(ratio) / 65536);
    }
}

TEST_F(TimeStretcherTest, ReadDeliversAtMostWhatIsAvailable) {
    ASSERT_TRUE(Feed(1.0f, 1024));
    ASSERT_TRUE(Feed(1.0f, 1024));
    ASSERT_EQ(stretcher_.Available(), 1024);
    std::vector<int16_t> out(4096, 7);
    EXPECT_EQ(stretcher_.Read(out.data(), -5), 0);
    EXPECT_EQ(stretcher_.Read(out.data(), 0), 0);
    EXPECT_EQ(stretcher_.Available(), 1024);
    EXPECT_EQ(stretcher_.Read(out.data(), 4096), 1024);
    EXPECT_EQ(out[1024], 7) << "wrote past the frames it returned";
    EXPECT_EQ(stretcher_.Available(), 0);
    EXPECT_EQ(stretcher_.Read(out.data(), 4096), 0);
}

TEST_F(TimeStretcherTest, ReadingInPiecesGivesTheSameSamples) {
    const std::vector<float> sine = Sine(440.0, 0.5, 44100, 4096);
    TimeStretcher other;
    ASSERT_TRUE(other.Create(44100, 1, 2));
    const std::vector<int16_t> whole = StretchSignal(other, sine, 0.75f);

    std::vector<int16_t> pieces;
    for (size_t pos = 0; pos < sine.size(); pos += 1024) {
        const float* in = sine.data() + pos;
        ASSERT_TRUE(stretcher_.Process(&in, 0.75f, 1024));
        int16_t chunk[100];
        int got;
        while ((got = stretcher_.Read(chunk, 100)) > 0) {
            pieces.insert(pieces.end(), chunk, chunk + got);
        }
    }
    EXPECT_EQ(pieces, whole);
}

TEST_F(TimeStretcherTest, BadArgumentsAreRefusedAndChangeNothing) {
    const std::vector<float> sine = Sine(300.0, 0.5, 44100, 3 * 1024);
    TimeStretcher reference;
    ASSERT_TRUE(reference.Create(44100, 1, 2));
    const std::vector<int16_t> expected = StretchSignal(reference, sine, 0.5f);

    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float ratio;
        int frames;
    } bad[] = {{std::nanf(""), 1024}, {inf, 1024}, {-inf, 1024}, {0.0f, 1024},
               {-0.5f, 1024},         {0.5f, 0},   {0.5f, -1},   {2.5f, 1024},
               {1e30f, 1024}};
    std::vector<int16_t> out;
    for (size_t pos = 0; pos < sine.size(); pos += 1024) {
        const int available = stretcher_.Available();
        const float* in = sine.data() + pos;
        for (const auto& b : bad) {
            EXPECT_FALSE(stretcher_.Process(&in, b.ratio, b.frames)) << b.ratio << " " << b.frames;
            EXPECT_EQ(stretcher_.Available(), available);
        }
        EXPECT_FALSE(stretcher_.Process(nullptr, 0.5f, 1024));
        ASSERT_TRUE(stretcher_.Process(&in, 0.5f, 1024));
        const std::vector<int16_t> got = ReadAll();
        out.insert(out.end(), got.begin(), got.end());
    }
    EXPECT_EQ(out, expected);
}

TEST_F(TimeStretcherTest, ResetForgetsTheSignalBefore) {
    const std::vector<float> first = Sine(523.0, 0.8, 44100, 5 * 1024);
    const std::vector<float> second = Sine(200.0, 0.3, 44100, 5 * 1024);
    StretchSignal(stretcher_, first, 2.0f);
    ASSERT_TRUE(Feed(0.7f, 1024));  // leaves output unread and a fraction carried
    const std::vector<int16_t> after_reset = StretchSignal(stretcher_, second, 0.75f);

    TimeStretcher fresh;
    ASSERT_TRUE(fresh.Create(44100, 1, 2));
    EXPECT_EQ(after_reset, StretchSignal(fresh, second, 0.75f));
}

// A first hop of one frame at ratio 0.5 renders a sub-hop of no output frames,
// so no oscillator runs before the next hop; those that start then must take the
// new signal's phases, not the ones left from before Reset.
TEST_F(TimeStretcherTest, ResetForgetsTheSignalBeforeAfterAnEmptyFirstSubHop) {
    const auto stretch = [](TimeStretcher& stretcher, const std::vector<float>& input) {
        std::vector<int16_t> out(4096);
        size_t produced = 0;
        stretcher.Reset();
        for (size_t pos = 0, block = 1; pos < input.size(); pos += block, block = 1024) {
            const float* in = input.data() + pos;
            EXPECT_TRUE(stretcher.Process(&in, 0.5f, static_cast<int>(block)));
            produced += stretcher.Read(out.data() + produced, stretcher.Available());
        }
        out.resize(produced);
        return out;
    };
    const std::vector<float> first = Sine(523.0, 0.8, 44100, 3 * 1024 + 1);
    const std::vector<float> second = Sine(200.0, 0.3, 44100, 3 * 1024 + 1);
    stretch(stretcher_, first);
    const std::vector<int16_t> after_reset = stretch(stretcher_, second);

    TimeStretcher fresh;
    ASSERT_TRUE(fresh.Create(44100, 1, 2));
    const std::vector<int16_t> expected = stretch(fresh, second);
    ASSERT_EQ(expected.size(), 1024u);
    EXPECT_EQ(after_reset, expected);
}

// A group near 0 Hz can measure a frequency of exactly -1 (1/2^24 turn per frame
// backwards), the value that marks a silent group. This offset and 5 Hz swing,
// all within the lowest group, does so in the 28th hop; the group must keep
// sounding, where it used to drop out for a sub-hop: a step of about 7400.
TEST_F(TimeStretcherTest, NearZeroHertzNeverDropsOut) {
    std::vector<float> input(40 * 1024);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(0.05 + 0.2 * std::sin(2.0 * M_PI * 5.0 * i / 44100));
    }
    const std::vector<int16_t> out = StretchSignal(stretcher_, input, 1.0f);
    ASSERT_EQ(out.size(), 39u * 1024);
    for (size_t j = 2048; j < out.size(); ++j) {
        ASSERT_NEAR(out[j], input[j] * 32768.0f, 400.0f) << "sample " << j;
    }
}

TEST_F(TimeStretcherTest, SilenceInGivesSilenceOut) {
    for (float ratio : {0.25f, 1.0f, 2.0f}) {
        ASSERT_TRUE(stretcher_.Reset());
        size_t total = 0;
        for (int b = 0; b < 8; ++b) {
            ASSERT_TRUE(Feed(ratio, 1024, 0.0f));
            for (int16_t s : ReadAll()) {
                ASSERT_EQ(s, 0);
                ++total;
            }
        }
        EXPECT_EQ(total, 7 * 1024 * TimeMap::Step(ratio) / 65536);
    }
}

TEST_F(TimeStretcherTest, AFullQueueFailsTheHopButKeepsWhatWasRendered) {
    ASSERT_TRUE(Feed(1.0f, 1024));
    ASSERT_TRUE(Feed(2.0f, 1024));
    EXPECT_EQ(stretcher_.Available(), 1024);
    // Left unread, that hop leaves room in the 2064 frames of capacity for three of
    // the six sub-hops of a hop at ratio 2 (340 + 342 + 342 frames), not a fourth.
    EXPECT_FALSE(Feed(2.0f, 1024));
    EXPECT_EQ(stretcher_.Available(), 2048);
    EXPECT_EQ(ReadAll().size(), 2048u);
    // Once the queue is read the stretcher goes on, without a Reset.
    ASSERT_TRUE(Feed(1.0f, 1024));
    EXPECT_EQ(stretcher_.Available(), 2048);
}

TEST_F(TimeStretcherTest, ChannelsAreInterleavedAndIndependent) {
    TimeStretcher stereo;
    ASSERT_TRUE(stereo.Create(44100, 2, 2));
    TimeStretcher mono;
    ASSERT_TRUE(mono.Create(44100, 1, 2));
    const std::vector<float> sine = Sine(700.0, 0.6, 44100, 6 * 1024);
    const std::vector<float> silence(sine.size(), 0.0f);
    const std::vector<int16_t> expected = StretchSignal(mono, sine, 0.75f);

    std::vector<int16_t> out;
    for (size_t pos = 0; pos < sine.size(); pos += 1024) {
        const float* in[] = {silence.data() + pos, sine.data() + pos};
        ASSERT_TRUE(stereo.Process(in, 0.75f, 1024));
        std::vector<int16_t> chunk(2 * stereo.Available());
        ASSERT_EQ(stereo.Read(chunk.data(), stereo.Available()), chunk.size() / 2);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(out.size(), 2 * expected.size());
    for (size_t j = 0; j < expected.size(); ++j) {
        ASSERT_EQ(out[2 * j], 0) << j;
        ASSERT_EQ(out[2 * j + 1], expected[j]) << j;
    }
}

// A pure tone keeps its frequency and level at every ratio and lasts as the time
// map says. The level is the median of the per-cycle peaks; the largest cycle
// peak is bounded separately, since groups that share a tone beat slightly when
// the hop is stretched.
struct SineCase {
    int rate;
    float ratio;
};

void PrintTo(const SineCase& c, std::ostream* os) {
    *os << c.rate << " Hz, ratio " << c.ratio;
}

class SineThroughStretcher : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineThroughStretcher, KeepsFrequencyLevelAndDuration) {
    const SineCase c = GetParam();
    ASSERT_TRUE(InitStretchTables());
    TimeStretcher stretcher;
    ASSERT_TRUE(stretcher.Create(c.rate, 1, 2));
    const int hop = stretcher.MaxInput();
    const int hops = c.rate / hop * 2;  // about two seconds
    const std::vector<float> input = Sine(1000.0, 0.5, c.rate, static_cast<size_t>(hops + 1) * hop);
    const std::vector<int16_t> out = StretchSignal(stretcher, input, c.ratio);
    ASSERT_EQ(static_cast<long long>(out.size()),
              static_cast<long long>(hops) * hop * TimeMap::Step(c.ratio) / 65536);

    // Leave out the start-up of the first frames and the end.
    const size_t begin = static_cast<size_t>(2 * hop * c.ratio);
    const size_t end = out.size() - static_cast<size_t>(hop * c.ratio);
    EXPECT_NEAR(ZeroCrossingFrequency(out, begin, end, c.rate), 1000.0, 10.0);

    const size_t period = static_cast<size_t>(std::ceil(c.rate / 1000.0));
    std::vector<int> peaks;
    for (size_t i = begin; i + period <= end; i += period) {
        int peak = 0;
        for (size_t j = i; j < i + period; ++j) {
            peak = std::max(peak, std::abs(static_cast<int>(out[j])));
        }
        peaks.push_back(peak);
    }
    std::sort(peaks.begin(), peaks.end());
    EXPECT_NEAR(peaks[peaks.size() / 2], 16384, 164);
    EXPECT_GT(peaks.front(), 16384 * 0.95);
    EXPECT_LT(peaks.back(), 16384 * 1.05);
}

INSTANTIATE_TEST_SUITE_P(RatesAndRatios, SineThroughStretcher,
                         ::testing::Values(SineCase{11025, 0.5f}, SineCase{11025, 1.0f},
                                           SineCase{11025, 2.0f}, SineCase{44100, 0.5f},
                                           SineCase{44100, 1.0f}, SineCase{44100, 2.0f}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_ratio" +
                                    std::to_string(static_cast<int>(info.param.ratio * 100));
                         });

// Groups whose frequency nears the Nyquist limit fade out instead of folding
// back as aliases; well below it a tone keeps its level.
TEST(TimeStretcherNyquist, TonesNearNyquistFadeOut) {
    ASSERT_TRUE(InitStretchTables());
    const struct {
        double frequency;
        double minLevel, maxLevel;  // output peak over input peak
    } cases[] = {{3000.0, 0.95, 1.05}, {5505.0, 0.0, 0.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        TimeStretcher stretcher;
        ASSERT_TRUE(stretcher.Create(11025, 1, 2));
        const std::vector<float> input = Sine(c.frequency, 0.5, 11025, 40 * 256);
        const std::vector<int16_t> out = StretchSignal(stretcher, input, 1.0f);
        int peak = 0;
        for (size_t j = 4 * 256; j < out.size(); ++j) {
            peak = std::max(peak, std::abs(static_cast<int>(out[j])));
        }
        EXPECT_GE(peak / 16384.0, c.minLevel);
        EXPECT_LE(peak / 16384.0, c.maxLevel);
    }
}

// Stretchers created, run and destroyed on several threads at once (each used by
// one thread) give the same output as one alone: creation serialises the FFT
// planner, and the tables are built once.
TEST(TimeStretcherThreads, IndependentStretchersOnSeveralThreads) {
    ASSERT_TRUE(InitStretchTables());
    const std::vector<float> input = Sine(440.0, 0.5, 44100, 8 * 1024);
    TimeStretcher reference;
    ASSERT_TRUE(reference.Create(44100, 1, 2));
    const std::vector<int16_t> expected = StretchSignal(reference, input, 0.5f);

    constexpr int kThreads = 4;
    int mismatches[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                InitStretchTables();
                TimeStretcher stretcher;
                if (!stretcher.Create(44100, 1, 2) ||
                    StretchSignal(stretcher, input, 0.5f) != expected) {
                    ++mismatches[t];
                }
                stretcher.Destroy();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

class MixedValues : public testing::OnEveryTarget {};

TEST_P(MixedValues, BeyondSixteenBitsSaturate) {
    const struct {
        int64_t mixed;
        int sample;
    } cases[] = {{0, 0},
                 {(int64_t{65535} << 14), 32767},
                 {(int64_t{1} << 30) - 1, 32767},
                 {(int64_t{1} << 30), 32767},
                 {(int64_t{1} << 15) - 1, 0},
                 {-(int64_t{1} << 15) - 1, -2},
                 {-(int64_t{1} << 30) - 1, -32768},
                 {(int64_t{65536} << 14), 32767},
                 {(int64_t{1} << 40), 32767},
                 {std::numeric_limits<int64_t>::max(), 32767},
                 {-(int64_t{65536} << 14), -32768},
                 {-(int64_t{65537} << 14), -32768},
                 {std::numeric_limits<int64_t>::min(), -32768},
                 {-(int64_t{2} << 14), -1}};
    std::vector<int64_t> mixed;
    std::vector<int16_t> samples;
    for (const auto& c : cases) {
        EXPECT_EQ(MixedToPcm16(c.mixed), c.sample) << c.mixed;
        mixed.push_back(c.mixed);
        samples.push_back(static_cast<int16_t>(c.sample));
    }
    // The target's conversion of the mix, in mono and into one channel of stereo,
    // over more values than its vector loop takes at once; the other channel's
    // samples stay as they were.
    for (int copy = 0; copy < 3; ++copy) {
        mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + std::size(cases));
        samples.insert(samples.end(), samples.begin(), samples.begin() + std::size(cases));
    }
    const int count = static_cast<int>(mixed.size());
    for (int stride : {1, 2}) {
        constexpr int16_t kUntouched = 99;
        std::vector<int16_t> out(static_cast<size_t>(count) * stride, kUntouched);
        Kernels().convertToPcm16(mixed.data(), count, out.data(), stride);
        for (int j = 0; j < count; ++j) {
            EXPECT_EQ(out[static_cast<size_t>(j) * stride], samples[j]) << mixed[j];
            if (stride == 2) {
                EXPECT_EQ(out[2 * static_cast<size_t>(j) + 1], kUntouched);
            }
        }
    }
}

MURMOVA_ON_EVERY_TARGET(MixedValues);

// A full-scale tone through the engine's 200 % volume (and beyond) must come out
// clipped, with the sign of the input, never wrapped round into noise.
TEST(TimeStretcherSaturation, LoudInputClipsInsteadOfWrapping) {
    ASSERT_TRUE(InitStretchTables());
    for (float gain : {2.0f, 4.0f, 64.0f}) {
        SCOPED_TRACE(gain);
        TimeStretcher stretcher;
        ASSERT_TRUE(stretcher.Create(44100, 1, 2));
        const std::vector<float> input = Sine(1000.0, gain, 44100, 20 * 1024);
        const std::vector<int16_t> out = StretchSignal(stretcher, input, 1.0f);
        ASSERT_EQ(out.size(), 19u * 1024);
        size_t at_rails = 0;
        for (size_t j = 2048; j < out.size(); ++j) {
            if (input[j] > 0.8f) {
                ASSERT_GT(out[j], 16384) << "sample " << j;
            } else if (input[j] < -0.8f) {
                ASSERT_LT(out[j], -16384) << "sample " << j;
            }
            at_rails += out[j] == 32767 || out[j] == -32768;
        }
        EXPECT_GT(at_rails, (out.size() - 2048) / 4);
    }
}

}  // namespace
}  // namespace murmova
