#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/envelope_follower.h"
#include "engine/phrase_store.h"
#include "engine/utterance_detector.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

// The envelope after each frame of signal, measured one frame at a time with a
// start level no signal reaches, so that nothing is ever detected.
std::vector<float> EnvelopeTrace(const std::vector<int16_t>& signal) {
    UtteranceDetector probe;
    EXPECT_TRUE(probe.Allocate(kRate));
    probe.ResetState();
    std::vector<float> trace;
    for (const int16_t& sample : signal) {
        probe.Process(&sample, 1, 1, 2.0f, 1 << 30, 1 << 30);
        trace.push_back(probe.Envelope());
    }
    return trace;
}

struct BlockRun {
    std::vector<UtteranceDetector::BlockResult> blocks;
};

BlockRun RunBlocks(const std::vector<int16_t>& signal, float startLevel, int endSilence) {
    UtteranceDetector detector;
    EXPECT_TRUE(detector.Allocate(kRate));
    detector.ResetState();
    BlockRun run;
    for (size_t first = 0; first + kBlock <= signal.size(); first += kBlock) {
        run.blocks.push_back(detector.Process(signal.data() + first, kBlock, 1, startLevel,
                                              endSilence, CAudioEngine::kCapacity));
    }
    return run;
}

TEST(UtteranceDetector, SmoothingTapsAreANormalisedRaisedCosine) {
    UtteranceDetector detector;
    ASSERT_TRUE(detector.Allocate(kRate));
    ASSERT_EQ(detector.Taps(), 6);
    const float expected[] = {0.053787f, 0.174646f, 0.271567f, 0.271567f, 0.174646f, 0.053787f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(detector.Coefficients()[i], expected[i], 1e-6f) << i;
    }
}

TEST(UtteranceDetector, LevelsFollowTheThresholdAndInterval) {
    EXPECT_FLOAT_EQ(UtteranceDetector::StartLevel(25), 0.1f);
    EXPECT_NEAR(UtteranceDetector::StartLevel(0), 0.31623f, 1e-5f);
    EXPECT_NEAR(UtteranceDetector::StartLevel(50), 0.031623f, 1e-6f);
    EXPECT_EQ(UtteranceDetector::EndSilence(kRate, 0.3f), 13230);
    EXPECT_EQ(UtteranceDetector::EndSilence(kRate, 0.1f), 4410);
}

// A rising signal: the utterance starts at the first frame whose envelope
// exceeds the start level; a frame exactly at the level is quiet.
TEST(UtteranceDetector, DetectsAtFirstFrameAboveStartLevelNotAtEquality) {
    std::vector<int16_t> signal(kBlock, 0);
    for (int i = 1000; i < kBlock; ++i) {
        signal[i] = static_cast<int16_t>(std::min(i - 1000, 3000) * 3);
    }
    const std::vector<float> trace = EnvelopeTrace(signal);
    for (const int at : {1500, 2222, 3600}) {
        ASSERT_LT(trace[at], trace[at + 1]);
        const BlockRun run = RunBlocks(signal, trace[at], 13230);
        ASSERT_EQ(run.blocks.size(), 1u);
        EXPECT_EQ(run.blocks[0].detectedAt, at + 1) << at;
        EXPECT_TRUE(run.blocks[0].recordingNow);
        EXPECT_FALSE(run.blocks[0].wasRecording);
    }
    // A level the envelope only reaches, never exceeds, detects nothing.
    const BlockRun steady = RunBlocks(signal, trace.back(), 13230);
    EXPECT_EQ(steady.blocks[0].detectedAt, -1);
    EXPECT_FALSE(steady.blocks[0].recordingNow);
}

// A burst followed by digital silence: the envelope decays over 0.3 s; the
// utterance ends at the (S + 1)-th quiet frame and runs to the last loud frame,
// where a frame exactly at the continue level counts as quiet.
TEST(UtteranceDetector, EndsAfterMoreThanSQuietFramesAtTheLastLoudFrame) {
    std::vector<int16_t> signal(12 * kBlock, 0);
    for (int i = 700; i < 6000; ++i) {
        signal[i] = 9000;
    }
    const std::vector<float> trace = EnvelopeTrace(signal);
    for (const int quietFrom : {16000, 24000}) {
        // Continue level exactly the envelope at quietFrom.
        const float startLevel = 2.0f * trace[quietFrom];
        ASSERT_GT(trace[quietFrom - 1], trace[quietFrom]);
        int detected = 0;
        while (trace[detected] <= startLevel) {
            ++detected;
        }
        for (const float interval : {0.1f, 0.3f}) {
            const int s = UtteranceDetector::EndSilence(kRate, interval);
            const int lastLoud = quietFrom - 1;
            const int endFrame = lastLoud + s + 1;
            const BlockRun run = RunBlocks(signal, startLevel, s);
            const size_t endBlock = endFrame / kBlock;
            ASSERT_LT(endBlock, run.blocks.size());
            for (size_t b = 0; b < run.blocks.size(); ++b) {
                const bool recordingBefore = b > 0 && b <= endBlock;
                EXPECT_EQ(run.blocks[b].ended, b == endBlock) << b;
                EXPECT_EQ(run.blocks[b].wasRecording, recordingBefore) << b;
            }
            EXPECT_FALSE(run.blocks[endBlock].recordingNow);
            EXPECT_EQ(run.blocks[endBlock].length, lastLoud - detected + 1);
            EXPECT_EQ(run.blocks[endBlock].startOffset, detected);
            EXPECT_TRUE(run.blocks[endBlock - 1].recordingNow);
        }
    }
}

// After a long digital silence the envelope is 0, not a subnormal number, which
// would make every frame many times slower to analyse.
TEST(UtteranceDetector, EnvelopeSettlesToZeroInDigitalSilence) {
    UtteranceDetector detector;
    ASSERT_TRUE(detector.Allocate(kRate));
    detector.ResetState();
    std::vector<int16_t> block(kBlock, 0);
    std::fill_n(block.begin(), 100, int16_t{32767});
    detector.Process(block.data(), kBlock, 1, 0.1f, 4410, CAudioEngine::kCapacity);
    std::fill(block.begin(), block.end(), int16_t{0});
    for (int b = 0; b < 600; ++b) {  // 60 s
        detector.Process(block.data(), kBlock, 1, 0.1f, 4410, CAudioEngine::kCapacity);
        ASSERT_NE(std::fpclassify(detector.Envelope()), FP_SUBNORMAL) << b;
    }
    EXPECT_EQ(detector.Envelope(), 0.0f);
}

// Silence followed in one call is silence followed frame by frame: the same
// largest envelope, and the same envelopes after it, whether the follower is
// still ringing from a loud burst or has died away (where the call skips the
// arithmetic).
TEST(EnvelopeFollower, FollowsSilenceInOneCallAsFrameByFrame) {
    EnvelopeFollower stepped;
    EnvelopeFollower skipping;
    for (EnvelopeFollower* follower : {&stepped, &skipping}) {
        ASSERT_TRUE(follower->Allocate(kRate));
        follower->Reset();
    }
    const float burst[] = {0.9f, -0.7f, 0.5f, 0.8f, -0.2f, 0.6f, 0.3f};
    struct Step {
        bool burst;
        int silence;
    };
    // Ringing; long enough to die away; at rest, an odd count that moves the ring.
    for (const Step step : {Step{true, 50}, Step{false, 2 * 60 * kRate}, Step{false, 7}}) {
        for (const float x : burst) {
            if (!step.burst) {
                break;
            }
            ASSERT_EQ(stepped.Follow(x), skipping.Follow(x));
        }
        float largest = 0.0f;
        for (int k = 0; k < step.silence; ++k) {
            largest = std::max(largest, stepped.Follow(0.0f));
        }
        EXPECT_EQ(skipping.FollowSilence(step.silence), largest) << step.silence;
        EXPECT_EQ(skipping.Envelope(), stepped.Envelope()) << step.silence;
    }
    for (const float x : burst) {
        EXPECT_EQ(stepped.Follow(x), skipping.Follow(x));
    }
}

// The detector's arithmetic, written out independently in double precision: a
// six-tap raised cosine whose first tap weighs the newest frame and whose
// second weighs the oldest, an envelope that jumps up and decays with
// exp(-1 / (0.3 s)), a start level of -20 dB at threshold 25 and half of it to
// go on. Returns the first frame whose envelope exceeds the start level and
// one past the last frame above the continue level after it.
std::pair<int, int> ModelUtterance(const std::vector<int16_t>& signal) {
    const int n = 6;
    double taps[n];
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        taps[i] = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5 - n / 2.0) / (n + 1));
        sum += taps[i];
    }
    const double release = std::exp(-1.0 / (0.3 * kRate));
    double ring[n] = {};
    double envelope = 0.0;
    int detected = -1;
    int end = -1;
    for (int f = 0; f < static_cast<int>(signal.size()) && end < 0; ++f) {
        const int position = f % n;
        ring[position] = signal[f] / 32768.0;
        double y = 0.0;
        for (int j = 0; j < n; ++j) {
            y += ring[(position + j) % n] * taps[j] / sum;
        }
        const double k = std::fabs(y);
        envelope = k > envelope ? k : k - (k - envelope) * release;
        if (detected < 0 && envelope > 0.1) {
            detected = f;
        } else if (detected >= 0 && envelope <= 0.05) {
            end = f;
        }
    }
    return {detected, end};
}

// A tone burst through the whole engine: detection, the last loud frame and
// the pre-roll agree with the model to within the rounding of float arithmetic.
TEST(UtteranceDetector, FindsTheUtteranceTheLevelsAndEnvelopeDescribe) {
    Signal s;
    s.Constant(kBlock + 1000, 0).Constant(kRate / 4, 4915).Constant(kBlock, 0);
    s.Constant(kRate / 4, -4915).Constant(2 * kRate, 0);
    const auto [detected, end] = ModelUtterance(s.Samples());
    ASSERT_EQ(detected, kBlock + 1004);  // the fifth frame of a step to 0.15
    ASSERT_GT(end, detected);
    SteppedEngine e(s.Samples(), 0);
    ASSERT_TRUE(e.Open());
    e.Step(s.Size() / kBlock);
    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 1u);
    EXPECT_EQ(utterances[0].detectedFrame, detected);
    EXPECT_NEAR(static_cast<double>(utterances[0].endFrame), end, 20.0);
    EXPECT_EQ(utterances[0].phraseStart, detected - kBlock);
}

TEST(PhraseStore, ReadsSpansAcrossBlocksScaledByGain) {
    CPhraseStore store;
    ASSERT_TRUE(store.Allocate(3, 1, 4));
    const int16_t a[] = {1, 2, 3, 4};
    const int16_t b[] = {-5, 6, -7, 8};
    const int16_t c[] = {9, 10, 11, 32767};
    store.WriteBlock(0, a);
    store.WriteBlock(1, b);
    store.WriteBlock(2, c);
    float out[6];
    float* channels[] = {out};
    EXPECT_EQ(store.ReadSpan(2, 6, 2.0f, channels), 6);
    const float expected[] = {3, 4, -5, 6, -7, 8};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(out[i], expected[i] * 2.0f / 32768.0f) << i;
    }
    // The span stops at the end of the last block; the rest reads as silence.
    EXPECT_EQ(store.ReadSpan(10, 5, 1.0f, channels), 2);
    EXPECT_FLOAT_EQ(out[1], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    EXPECT_FLOAT_EQ(out[4], 0.0f);

    store.Release();
    store.Release();
    EXPECT_EQ(store.BlockCount(), 0);
    // A new allocation starts zeroed.
    ASSERT_TRUE(store.Allocate(1, 2, 2));
    float right[2] = {1.0f, 1.0f};
    float* stereo[] = {out, right};
    EXPECT_EQ(store.ReadSpan(0, 2, 1.0f, stereo), 2);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(right[1], 0.0f);
}

}  // namespace
}  // namespace murmova::test
