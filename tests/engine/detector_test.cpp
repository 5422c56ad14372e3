#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
        trace.push_back(probe.envelope());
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
    ASSERT_EQ(detector.taps(), 6);
    const float expected[] = {0.053787f, 0.174646f, 0.271567f, 0.271567f, 0.174646f, 0.053787f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(detector.coefficients()[i], expected[i], 1e-6f) << i;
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
        ASSERT_NE(std::fpclassify(detector.envelope()), FP_SUBNORMAL) << b;
    }
    EXPECT_EQ(detector.envelope(), 0.0f);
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
    EXPECT_EQ(store.blockCount(), 0);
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
