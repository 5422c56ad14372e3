#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/parameter_table.h"
#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

// Index of the first frame where two signals differ, or -1.
int64_t FirstDifference(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
    const auto n = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i]) {
            return static_cast<int64_t>(i);
        }
    }
    return actual.size() == expected.size() ? -1 : static_cast<int64_t>(n);
}

bool AllZero(const std::vector<int16_t>& v, int64_t from, int64_t to) {
    return std::all_of(v.begin() + from, v.begin() + to, [](int16_t s) { return s == 0; });
}

std::vector<int16_t> ToneInput(int onset, int toneFrames, int totalFrames) {
    Signal s;
    s.Quiet(onset).Tone(toneFrames, 440.0, 0.5);
    s.Quiet(totalFrames - s.Size());
    return s.Samples();
}

TEST(AudioEngine, StartsWithSilentOutputAndReportsEveryBlock) {
    SteppedEngine e(Signal().Quiet(20 * kBlock).Samples(), 20 * kBlock);
    ASSERT_TRUE(e.Open());
    EXPECT_EQ(e.target.Total(), 0);
    e.Step();
    EXPECT_EQ(e.target.recording.Snapshot(), std::vector<int>{0});
    EXPECT_EQ(e.target.playback.Snapshot(), std::vector<int>{0});
    e.Step(9);
    EXPECT_EQ(e.target.recording.Snapshot(), std::vector<int>(10, 0));
    EXPECT_EQ(e.target.playback.Snapshot(), std::vector<int>(10, 0));
    EXPECT_TRUE(AllZero(e.output, 0, 10 * kBlock));
    EXPECT_EQ(e.target.malformed.load(), 0);
}

struct PlayCase {
    int onset;
    int repeat;
    float interval;
    float speed;
    int volume;
    int plays;
};

class RepetitionTest : public testing::TestWithParam<PlayCase> {};

// The loudspeaker plays the phrase, from 100 ms before the detection to the last
// loud frame, exactly as the stretcher renders it, the number of times the
// setting asks, with exactly G frames of silence between plays and none after.
TEST_P(RepetitionTest, PlaysThePhraseTheRightNumberOfTimesWithExactPauses) {
    const PlayCase c = GetParam();
    const int ticks = 40 + c.plays * 30;
    SteppedEngine e(ToneInput(c.onset, kRate * 8 / 10, ticks * kBlock), ticks * kBlock);
    e.params.repeat = c.repeat;
    e.params.interval = c.interval;
    e.params.speed = c.speed;
    e.params.volume = c.volume;
    ASSERT_TRUE(e.Open());
    e.Step(ticks);

    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 1u);
    const UtteranceInfo u = utterances[0];
    EXPECT_GE(u.detectedFrame, c.onset);
    EXPECT_LE(u.detectedFrame, c.onset + 50);
    // 100 ms of pre-roll, cut short when the detection falls in the first block.
    EXPECT_EQ(u.phraseStart, std::max<int64_t>(0, u.detectedFrame - kBlock));
    EXPECT_EQ(u.phraseStart + u.phraseLength, u.endFrame);

    std::vector<int16_t> expected = ExpectedLoudspeaker(
        e.input, u, c.speed, static_cast<float>(c.volume) * 0.01f, c.plays, c.interval);
    const int64_t playedFrames =
        static_cast<int64_t>(expected.size()) - FirstPlayFrame(u, c.interval);
    ASSERT_LT(expected.size() + kBlock, e.output.size());
    expected.resize(e.output.size(), 0);
    EXPECT_EQ(FirstDifference(e.output, expected), -1);

    // Recording is reported from the detection block up to the block before the
    // end; playback for every block that carries a play or a pause, plus one
    // when the last play ends exactly at a block's end.
    const std::vector<int> recording = e.target.recording.Snapshot();
    const std::vector<int> playback = e.target.playback.Snapshot();
    const int64_t endBlock = EndBlock(u, c.interval);
    const int64_t playBlocks = playedFrames / kBlock + 1;
    ASSERT_EQ(recording.size(), static_cast<size_t>(ticks));
    ASSERT_EQ(playback.size(), static_cast<size_t>(ticks));
    for (int64_t b = 0; b < ticks; ++b) {
        EXPECT_EQ(recording[b], b >= u.detectedFrame / kBlock && b < endBlock ? 1 : 0) << b;
        EXPECT_EQ(playback[b], b >= endBlock && b < endBlock + playBlocks ? 1 : 0) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, RepetitionTest,
                         testing::Values(PlayCase{2 * kBlock + 1234, 0, 0.3f, 2.0f, 100, 1},
                                         PlayCase{3 * kBlock + 17, 2, 0.5f, 2.0f, 100, 3},
                                         PlayCase{2 * kBlock + 4000, 9, 0.1f, 3.5f, 150, 10},
                                         PlayCase{500, 4, 0.3f, 1.0f, 100, 5},
                                         PlayCase{2 * kBlock, 1, 2.0f, 6.0f, 200, 2}),
                         [](const testing::TestParamInfo<PlayCase>& info) {
                             return "Repeat" + std::to_string(info.param.repeat) + "Speed" +
                                    std::to_string(static_cast<int>(info.param.speed * 10)) +
                                    "Onset" + std::to_string(info.param.onset);
                         });

// Highest magnitude in [from, to).
int Peak(const std::vector<int16_t>& v, int64_t from, int64_t to) {
    int peak = 0;
    for (int64_t i = from; i < to; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(v[i])));
    }
    return peak;
}

// Every play fades in over the phrase's first 20 ms and out over its last 80 ms.
// The phrase is loud at both ends, so that the fades have something to lower: at
// threshold 0 (start level 0.316, going-on level 0.158) a tone of 0.3 lies under
// the start level and fills the 100 ms of pre-roll; a burst of 0.5 starts the
// utterance; a tone of 0.17 keeps it going to its end, after which the envelope
// falls below 0.158 within about 20 ms.
TEST(AudioEngine, FadesEachPlayInAndOutWhenThePhraseIsLoudAtBothEnds) {
    const int ticks = 60;
    Signal s;
    s.Quiet(2 * kBlock).Tone(3 * kBlock / 2, 440.0, 0.3).Tone(kRate / 20, 440.0, 0.5);
    s.Tone(kRate * 6 / 10, 440.0, 0.17);
    const int toneEnd = s.Size();
    s.Quiet(ticks * kBlock - s.Size());
    SteppedEngine e(s.Samples(), ticks * kBlock);
    e.params.threshold = 0;
    e.params.repeat = 1;  // "2"
    ASSERT_TRUE(e.Open());
    e.Step(ticks);

    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 1u);
    const UtteranceInfo u = utterances[0];
    const int fadeIn = kRate / 50;
    const int fadeOut = 4 * fadeIn;
    ASSERT_GT(u.phraseStart, 2 * kBlock);
    ASSERT_LT(u.endFrame - toneEnd, fadeOut / 3);

    std::vector<int16_t> expected = ExpectedLoudspeaker(e.input, u, 2.0f, 1.0f, 2, 0.3f);
    ASSERT_LT(expected.size(), e.output.size());
    expected.resize(e.output.size(), 0);
    EXPECT_EQ(FirstDifference(e.output, expected), -1);

    // At speed 2 a fade lasts half as long at the loudspeaker. Unfaded, each play
    // would start at the level of its middle and keep the level of the 0.17 tone
    // up to its end.
    const auto plays = SoundRuns(e.output, 5000);
    ASSERT_EQ(plays.size(), 2u);
    for (const auto& [first, end] : plays) {
        SCOPED_TRACE(first);
        const int start = Peak(e.output, first, first + fadeIn / 8);
        const int afterFadeIn = Peak(e.output, first + fadeIn, first + 2 * fadeIn);
        EXPECT_LT(start, afterFadeIn / 2);
        const int beforeFadeOut = Peak(e.output, end - fadeOut, end - fadeOut / 2);
        const int last = Peak(e.output, end - fadeOut / 6, end);
        EXPECT_GT(beforeFadeOut, 5000);
        EXPECT_LT(last, beforeFadeOut / 2);
    }
}

// "S" and "X" raise the speed from one repetition to the next: five plays whose
// durations follow 1 / speed. At speed 1 adding 0.5 per play and multiplying by
// 1 + 0.5 n give the same plays (and so do 0.25 and 1 + 0.25 n); at speed 2 they
// part, while "S" and "X" both play at 2, 2.5, 3, 3.5 and 4.
TEST(AudioEngine, RisingSpeedSettingsShortenEachPlay) {
    struct Case {
        int repeat;
        float speed;
        std::array<double, 5> speeds;  // of the five plays
    };
    const Case cases[] = {
        {11, 1.0f, {1.0, 1.5, 2.0, 2.5, 3.0}},
        {12, 1.0f, {1.0, 1.25, 1.5, 1.75, 2.0}},
        {11, 2.0f, {2.0, 2.5, 3.0, 3.5, 4.0}},
        {12, 2.0f, {2.0, 2.5, 3.0, 3.5, 4.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "repeat " << c.repeat << " speed " << c.speed);
        const int ticks = 250;
        SteppedEngine e(ToneInput(2 * kBlock, kRate, ticks * kBlock), ticks * kBlock);
        e.params.repeat = c.repeat;
        e.params.speed = c.speed;
        ASSERT_TRUE(e.Open());
        e.Step(ticks);
        const auto plays = SoundRuns(e.output, 5000);
        ASSERT_EQ(plays.size(), 5u);
        // The speed is read once per block, so a play's first block still goes at the
        // speed of the play before: that lengthens it, by up to 0.025 of the first play
        // at speed 2.
        const double first = static_cast<double>(plays[0].second - plays[0].first);
        for (int n = 1; n < 5; ++n) {
            const double duration = static_cast<double>(plays[n].second - plays[n].first);
            EXPECT_NEAR(duration / first, c.speeds[0] / c.speeds[n], 0.04) << "play " << n;
        }
        EXPECT_EQ(e.target.playback.Snapshot().back(), 0);
    }
}

TEST(AudioEngine, EndlessRepetitionGoesOnUntilReplaced) {
    const int ticks = 220;
    SteppedEngine e(ToneInput(2 * kBlock, kRate / 4, ticks * kBlock), ticks * kBlock);
    e.params.repeat = 10;
    e.params.speed = 6.0f;
    e.params.interval = 0.1f;
    ASSERT_TRUE(e.Open());
    e.Step(ticks);
    EXPECT_GT(SoundRuns(e.output, 2000).size(), 20u);
    const std::vector<int> playback = e.target.playback.Snapshot();
    EXPECT_TRUE(std::all_of(playback.end() - 100, playback.end(), [](int p) { return p == 1; }));
}

// Speaking during playback silences the loudspeaker from the next refill on;
// playback is reported 0 until the new phrase is published, which then plays
// from its first repetition.
TEST(AudioEngine, NewUtteranceStopsPlaybackWithinOneRefill) {
    const int ticks = 140;
    Signal s;
    s.Quiet(2 * kBlock).Tone(kRate / 2, 440.0, 0.5).Quiet(4 * kRate).Tone(kRate / 2, 660.0, 0.5);
    s.Quiet(ticks * kBlock - s.Size());
    SteppedEngine e(s.Samples(), ticks * kBlock);
    e.params.repeat = 10;
    ASSERT_TRUE(e.Open());
    e.Step(ticks);

    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 2u);
    const UtteranceInfo second = utterances[1];
    const int64_t detectionBlock = second.detectedFrame / kBlock;
    const int64_t endBlock = EndBlock(second, 0.3f);
    const std::vector<int> playback = e.target.playback.Snapshot();
    EXPECT_EQ(playback[detectionBlock - 1], 1);
    for (int64_t b = detectionBlock; b < endBlock; ++b) {
        EXPECT_EQ(playback[b], 0) << b;
    }
    EXPECT_EQ(playback[endBlock], 1);
    const int64_t newPlay = FirstPlayFrame(second, 0.3f);
    EXPECT_TRUE(AllZero(e.output, (detectionBlock + 3) * kBlock, newPlay));
    const std::vector<int16_t> play =
        ExpectedPlay(e.input, second.phraseStart, second.phraseLength, 2.0f, 1.0f);
    const std::vector<int16_t> heard(
        e.output.begin() + newPlay, e.output.begin() + newPlay + static_cast<int64_t>(play.size()));
    EXPECT_EQ(FirstDifference(heard, play), -1);
}

// Parameters are read at every block: volume 0 silences the next refills while
// playback is still reported, and a raised threshold triggers on the next block.
TEST(AudioEngine, ParameterChangesApplyFromTheNextBlock) {
    {
        SteppedEngine e(ToneInput(2 * kBlock, 2 * kRate, 100 * kBlock), 100 * kBlock);
        e.params.repeat = 10;
        e.params.speed = 1.0f;
        ASSERT_TRUE(e.Open());
        while (e.target.Utterances().empty() && e.Ticks() < 60) {
            e.Step();
        }
        ASSERT_EQ(e.Ticks(), EndBlock(e.target.Utterances().at(0), 0.3f) + 1);
        e.Step(5);  // well inside the first play
        const int64_t j = e.Ticks();
        e.params.volume = 0;
        e.Step(2);
        e.params.volume = 100;
        e.Step(5);
        // Refill at tick k plays device frames [(k + 2) * kBlock, (k + 3) * kBlock).
        auto block = [&](int64_t tick) { return (tick + 2) * kBlock; };
        EXPECT_FALSE(AllZero(e.output, block(j), block(j + 1)));
        EXPECT_TRUE(AllZero(e.output, block(j + 2), block(j + 3)));
        EXPECT_FALSE(AllZero(e.output, block(j + 4), block(j + 5)));
        const std::vector<int> playback = e.target.playback.Snapshot();
        EXPECT_EQ(playback[j], 1);
        EXPECT_EQ(playback[j + 1], 1);
    }
    {
        // Speed doubled in the middle of the only play: the play goes on at the new
        // speed rather than starting over, so it lasts between the two.
        SteppedEngine e(ToneInput(2 * kBlock, 2 * kRate, 120 * kBlock), 120 * kBlock);
        e.params.repeat = 0;
        e.params.speed = 1.0f;
        ASSERT_TRUE(e.Open());
        while (e.target.Utterances().empty() && e.Ticks() < 60) {
            e.Step();
        }
        e.Step(8);
        e.params.speed = 2.0f;
        e.Step(static_cast<int>(120 - e.Ticks()));
        const UtteranceInfo u = e.target.Utterances().at(0);
        const auto plays = SoundRuns(e.output, 5000);
        ASSERT_EQ(plays.size(), 1u);
        const auto length = static_cast<size_t>(plays[0].second - plays[0].first);
        EXPECT_LT(length, ExpectedPlay(e.input, u.phraseStart, u.phraseLength, 1.0f, 1.0f).size());
        EXPECT_GT(length, ExpectedPlay(e.input, u.phraseStart, u.phraseLength, 2.0f, 1.0f).size());
    }
    {
        // A tone at 0.05 of full scale: below the start level at threshold 25
        // (0.1), above it at threshold 50 (0.0316).
        Signal s;
        s.Quiet(2 * kBlock).Tone(10 * kBlock, 440.0, 0.05);
        SteppedEngine e(s.Samples(), 0);
        ASSERT_TRUE(e.Open());
        e.Step(6);
        e.params.threshold = 50;
        e.Step(1);
        EXPECT_EQ(e.target.recording.Snapshot(), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
    }
}

// An utterance that never pauses is cut after 60 s; the phrase is published,
// and a new utterance is detected from the next block on.
TEST(AudioEngine, CutsAnUtteranceAtSixtySeconds) {
    Signal s;
    s.Quiet(2 * kBlock).Constant(62 * kRate, 9830);
    const int ticks = s.Size() / kBlock;
    SteppedEngine e(s.Samples(), 0);
    ASSERT_TRUE(e.Open());
    e.Step(ticks);
    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 1u);
    const UtteranceInfo u = utterances[0];
    EXPECT_EQ(u.endFrame - u.detectedFrame, CAudioEngine::kCapacity + 1);
    EXPECT_EQ(u.phraseLength, CAudioEngine::kCapacity + 1 + kBlock);
    const int64_t cutBlock = (u.detectedFrame + CAudioEngine::kCapacity) / kBlock;
    const std::vector<int> recording = e.target.recording.Snapshot();
    EXPECT_EQ(recording[cutBlock - 1], 1);
    EXPECT_EQ(recording[cutBlock], 0);
    EXPECT_EQ(recording[cutBlock + 1], 1);
}

// The input level is the largest envelope of the latest block, in the start level's
// decibels: a steady tone reads as its amplitude, and a level a decibel above the start level
// starts a recording where one a decibel below does not. A pause and a close read silence.
TEST(AudioEngine, PublishesTheLatestBlocksLevelInTheStartLevelsDecibels) {
    const struct {
        int threshold;
        float aboveStartDb;  // the tone's level less the start level
    } cases[] = {{0, -1.0f}, {25, 1.0f}, {25, -1.0f}, {50, 1.0f}, {50, -1.0f}};
    for (const auto& c : cases) {
        const float startDb = 20.0f * std::log10(UtteranceDetector::StartLevel(c.threshold));
        const float toneDb = startDb + c.aboveStartDb;
        SteppedEngine e(Signal().Tone(30 * kBlock, 440.0, std::pow(10.0, toneDb / 20.0)).Samples(),
                        30 * kBlock);
        e.params.threshold.store(c.threshold);
        EXPECT_EQ(e.engine.InputLevelDb(), -INFINITY);
        ASSERT_TRUE(e.Open());
        e.Step(5);
        EXPECT_NEAR(e.engine.InputLevelDb(), toneDb, 0.1f) << c.threshold << " " << toneDb;
        const std::vector<int> recording = e.target.recording.Snapshot();
        EXPECT_EQ(recording.back(), c.aboveStartDb > 0 ? 1 : 0) << c.threshold << " " << toneDb;
        e.engine.SetPaused(true);
        EXPECT_EQ(e.engine.InputLevelDb(), -INFINITY);
        e.engine.SetPaused(false);
        e.Step(3);
        EXPECT_NEAR(e.engine.InputLevelDb(), toneDb, 0.1f);
        e.engine.Close();
        EXPECT_EQ(e.engine.InputLevelDb(), -INFINITY);
    }
}

// A room louder than the continue level keeps a recording going to the 60 s cap: that is told
// once, however many more reach the cap, and taken back when a recording ends on its own.
TEST(AudioEngine, TellsOfARoomTooLoudUntilARecordingEndsOnItsOwn) {
    const float continueLevel =
        UtteranceDetector::StartLevel(kParameters.threshold.defaultValue) / 2;
    Signal s;
    s.Quiet(2 * kBlock).Noise(125 * kRate, 4.0 * continueLevel).Quiet(3 * kRate);
    const int noisyTicks = s.Size() / kBlock;
    s.Tone(kRate, 440.0, 0.5).Quiet(3 * kRate);
    SteppedEngine e(s.Samples(), 0);
    ASSERT_TRUE(e.Open());
    e.Step(CAudioEngine::kCapacity / kBlock);
    EXPECT_EQ(e.target.roomTooLoud.Snapshot(), std::vector<int>{}) << "before the cap";
    e.Step(noisyTicks - CAudioEngine::kCapacity / kBlock);
    EXPECT_EQ(e.target.Utterances().size(), 3u) << "two at the cap, then the noise's end";
    EXPECT_EQ(e.target.roomTooLoud.Snapshot(), (std::vector<int>{1, 0})) << "the noise's end";
    e.Step(static_cast<int>(s.Size() / kBlock) - noisyTicks);
    EXPECT_EQ(e.target.Utterances().size(), 4u);
    EXPECT_EQ(e.target.roomTooLoud.Snapshot(), (std::vector<int>{1, 0}));
}

// A failure at any step of opening leaves nothing open; the engine opens again
// once the device works.
TEST(AudioEngine, FailedOpenLeavesNothingOpen) {
    struct Case {
        const char* name;
        SimulatedAudio::Faults faults;
    };
    const Case cases[] = {
        {"output open", {.failOutputOpen = true}},
        {"input open", {.failInputOpen = true}},
        {"start", {.failStart = true}},
        {"first write", {.failWriteAt = 0}},
        {"third write", {.failWriteAt = 2}},
    };
    for (const Case& c : cases) {
        SteppedEngine e(Signal().Quiet(10 * kBlock).Samples(), 0);
        e.sim.SetFaults(c.faults);
        EXPECT_FALSE(e.Open()) << c.name;
        EXPECT_FALSE(e.engine.IsOpen()) << c.name;
        EXPECT_EQ(e.sim.OpenDeviceCount(), 0) << c.name;
        e.engine.Close();
        e.Step(2);
        EXPECT_EQ(e.target.Total(), 0) << c.name;
        e.sim.SetFaults({});
        EXPECT_TRUE(e.Open()) << c.name;
        e.Step();
        EXPECT_EQ(e.target.Total(), 2) << c.name;
    }
    SteppedEngine e(Signal().Quiet(kBlock).Samples(), 0);
    EXPECT_FALSE(e.engine.Open(&e.target, nullptr, &e.params.threshold, &e.params.repeat,
                               &e.params.interval, &e.params.speed));
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
}

TEST(AudioEngine, CloseIsFinalAndIdempotent) {
    SteppedEngine e(ToneInput(2 * kBlock, kRate / 2, 40 * kBlock), 40 * kBlock);
    ASSERT_TRUE(e.Open());
    ASSERT_TRUE(e.Open());  // a second Open starts afresh
    EXPECT_EQ(e.sim.OpenDeviceCount(), 2);
    e.Step(12);
    e.engine.Close();
    EXPECT_FALSE(e.engine.IsOpen());
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
    const int posted = e.target.Total();
    e.engine.Close();
    e.Step(5);
    EXPECT_EQ(e.target.Total(), posted);
}

TEST(AudioEngine, RunsWithoutNotificationTarget) {
    SteppedEngine e(ToneInput(2 * kBlock, kRate / 2, 40 * kBlock), 40 * kBlock);
    InitStretchTables();
    ASSERT_TRUE(e.engine.Open(nullptr, &e.params.volume, &e.params.threshold, &e.params.repeat,
                              &e.params.interval, &e.params.speed));
    e.Step(40);
    EXPECT_FALSE(AllZero(e.output, 0, e.output.size()));
    EXPECT_EQ(e.target.Total(), 0);
}

// A device that disappears gives its buffers back: closing does not hang.
TEST(AudioEngine, ClosesAfterTheDeviceVanished) {
    SteppedEngine e(Signal().Quiet(20 * kBlock).Samples(), 0);
    ASSERT_TRUE(e.Open());
    e.Step(3);
    e.sim.Vanish();
    e.Step(3);
    const int posted = e.target.Total();
    EXPECT_EQ(posted, 6);
    e.engine.Close();
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
}

// The sound goes missing for 20 blocks while an utterance is being recorded, and
// comes back: meanwhile the engine hears silence, plays into nothing and keeps
// both indicators dark; the target hears that sound is missing and that it is
// back; afterwards the engine hears and plays exactly as before.
TEST(AudioEngine, HearsAndPlaysAgainAfterTheSoundWentMissing) {
    struct Case {
        const char* name;
        bool vanish;  // the test takes both devices away, else the faults do
        SimulatedAudio::Faults faults;
        bool inputMissing;
        bool outputMissing;
    };
    constexpr int kFrom = 5;
    constexpr int kTicks = 20;
    const Case cases[] = {
        {"both vanish and return", true, {}, true, true},
        {"input fails mid-stream",
         false,
         {.inputOutageAt = kFrom, .outageTicks = kTicks},
         true,
         false},
        {"output fails mid-stream",
         false,
         {.outputOutageAt = kFrom, .outageTicks = kTicks},
         false,
         true},
    };
    constexpr int kTotal = 80;
    for (const Case& c : cases) {
        // One utterance from block 3 on, cut by the outage when it takes the input;
        // another from block 35, after the return.
        Signal input;
        input.Quiet(3 * kBlock).Tone(kRate * 8 / 10, 440.0, 0.5).Quiet(35 * kBlock - input.Size());
        input.Tone(kRate * 8 / 10, 330.0, 0.5).Quiet(kTotal * kBlock - input.Size());
        SteppedEngine e(input.Samples(), kTotal * kBlock);
        e.params.repeat = 0;  // "1"
        e.sim.SetFaults(c.faults);
        ASSERT_TRUE(e.Open()) << c.name;
        e.Step(kFrom);
        e.sim.SetMissing(c.vanish);
        e.Step(kTicks);
        e.sim.SetMissing(false);
        e.Step(kTotal - kFrom - kTicks);

        EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0})) << c.name;
        const std::vector<int> recording = e.target.recording.Snapshot();
        const std::vector<int> playback = e.target.playback.Snapshot();
        ASSERT_EQ(recording.size(), static_cast<size_t>(kTotal)) << c.name;
        EXPECT_EQ(recording[kFrom - 1], 1) << c.name;
        for (int b = kFrom; b < kFrom + kTicks; ++b) {
            if (c.inputMissing) {
                EXPECT_EQ(recording[b], 0) << c.name << " block " << b;
            }
            if (c.outputMissing) {
                EXPECT_EQ(playback[b], 0) << c.name << " block " << b;
                EXPECT_TRUE(AllZero(e.output, b * kBlock, (b + 1) * kBlock))
                    << c.name << " block " << b;
            }
        }

        const std::vector<UtteranceInfo> utterances = e.target.Utterances();
        ASSERT_EQ(utterances.size(), 2u) << c.name;
        const UtteranceInfo u = utterances[1];
        EXPECT_GE(u.detectedFrame, 35 * kBlock) << c.name;
        const int64_t from = FirstPlayFrame(u, e.params.interval);
        ASSERT_GE(from, (kFrom + kTicks) * kBlock) << c.name;
        std::vector<int16_t> expected =
            ExpectedLoudspeaker(e.input, u, e.params.speed, 1.0f, 1, e.params.interval);
        expected.resize(e.output.size(), 0);
        EXPECT_EQ(FirstDifference(std::vector<int16_t>(e.output.begin() + from, e.output.end()),
                                  std::vector<int16_t>(expected.begin() + from, expected.end())),
                  -1)
            << c.name;
        EXPECT_FALSE(AllZero(e.output, from, e.output.size())) << c.name;
    }
}

// Each side reports its own device: while one is back and the other still
// missing, the sound stays missing; it is back once both are.
TEST(AudioEngine, ReportsTheSoundBackOnlyOnceBothDevicesAre) {
    struct Case {
        const char* name;
        SimulatedAudio::Faults faults;
    };
    // Missing for ticks [5, 15) and [10, 20).
    const Case cases[] = {
        {"input first", {.inputOutageAt = 5, .outputOutageAt = 10, .outageTicks = 10}},
        {"output first", {.inputOutageAt = 10, .outputOutageAt = 5, .outageTicks = 10}},
    };
    for (const Case& c : cases) {
        SteppedEngine e(Signal().Quiet(30 * kBlock).Samples(), 30 * kBlock);
        e.sim.SetFaults(c.faults);
        ASSERT_TRUE(e.Open()) << c.name;
        e.Step(12);
        EXPECT_EQ(e.target.device.Snapshot(), std::vector<int>{1}) << c.name << ": both missing";
        e.Step(5);
        EXPECT_EQ(e.target.device.Snapshot(), std::vector<int>{1}) << c.name << ": one back";
        e.Step(13);
        EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0})) << c.name << ": both back";
    }
}

// Paused, the engine hears nothing: a phrase said meanwhile is not recorded and
// the phrase that was playing falls silent from the next refill (behind the three
// blocks queued) and is not played again. Resumed, it listens afresh: the next
// phrase is recorded and played as ever. The recording indicator goes dark at the
// pause, with no block to report it, and stays dark; playback is reported 0.
TEST(AudioEngine, PauseHearsNothingAndSilencesThePlayingPhrase) {
    constexpr int kPauseAt = 25;
    constexpr int kResumeAt = 45;
    constexpr int kTotal = 90;
    Signal s;
    s.Quiet(3 * kBlock).Tone(kRate * 8 / 10, 440.0, 0.5);              // played from block 17 on
    s.Quiet(30 * kBlock - s.Size()).Tone(kRate * 8 / 10, 550.0, 0.5);  // said while paused
    s.Quiet(50 * kBlock - s.Size()).Tone(kRate * 8 / 10, 660.0, 0.5);  // said after resuming
    s.Quiet(kTotal * kBlock - s.Size());
    SteppedEngine e(s.Samples(), kTotal * kBlock);
    e.params.repeat = 10;  // "∞": the first phrase plays until something ends it
    ASSERT_TRUE(e.Open());
    e.Step(kPauseAt);
    ASSERT_EQ(e.target.playback.Snapshot().back(), 1);
    e.engine.SetPaused(true);
    EXPECT_TRUE(e.engine.IsPaused());
    const std::vector<int> recordingAtPause = e.target.recording.Snapshot();
    EXPECT_EQ(recordingAtPause.size(), static_cast<size_t>(kPauseAt + 1));
    EXPECT_EQ(recordingAtPause.back(), 0);
    e.Step(kResumeAt - kPauseAt);
    EXPECT_EQ(e.target.recording.Snapshot(), recordingAtPause) << "no block heard while paused";
    e.engine.SetPaused(false);
    EXPECT_FALSE(e.engine.IsPaused());
    e.Step(kTotal - kResumeAt);

    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 2u);
    // Counted in frames heard: the paused blocks were not.
    constexpr int64_t kUnheard = (kResumeAt - kPauseAt) * int64_t{kBlock};
    UtteranceInfo after = utterances[1];
    after.detectedFrame += kUnheard;
    after.endFrame += kUnheard;
    after.phraseStart += kUnheard;
    EXPECT_GE(after.detectedFrame, 50 * kBlock);
    EXPECT_LE(after.detectedFrame, 50 * kBlock + 50);

    // Nothing plays from the pause until the next phrase is published.
    const std::vector<int> playback = e.target.playback.Snapshot();
    ASSERT_EQ(playback.size(), static_cast<size_t>(kTotal));
    for (int64_t b = kPauseAt; b < EndBlock(after, e.params.interval); ++b) {
        EXPECT_EQ(playback[b], 0) << b;
    }
    const int64_t firstPlay = FirstPlayFrame(after, e.params.interval);
    EXPECT_TRUE(AllZero(e.output, (kPauseAt + 3) * kBlock, firstPlay));
    std::vector<int16_t> expected =
        ExpectedLoudspeaker(e.input, after, e.params.speed, 1.0f, 2, e.params.interval);
    ASSERT_LT(expected.size(), e.output.size());
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(e.output.begin() + firstPlay,
                                                   e.output.begin() + expected.size()),
                              std::vector<int16_t>(expected.begin() + firstPlay, expected.end())),
              -1);
}

// A pause in the middle of an utterance drops it: nothing is published, and the
// rest of it, still sounding after the resume, starts a new utterance of its own,
// which ends where it ends without a pause. A device that goes missing while
// paused is reported only for the output: the paused input is not needed, and is
// reported once it records again.
TEST(AudioEngine, PauseDropsTheUtteranceUnderWayAndIgnoresAMissingInput) {
    constexpr int kTotal = 60;
    Signal s;
    s.Quiet(3 * kBlock).Tone(3 * kRate, 440.0, 0.5);  // blocks 3 to 32
    s.Quiet(kTotal * kBlock - s.Size());
    SteppedEngine reference(s.Samples(), 0);
    ASSERT_TRUE(reference.Open());
    reference.Step(kTotal);
    ASSERT_EQ(reference.target.Utterances().size(), 1u);

    SteppedEngine e(s.Samples(), kTotal * kBlock);
    e.params.repeat = 0;  // "1"
    ASSERT_TRUE(e.Open());
    e.Step(8);
    ASSERT_EQ(e.target.recording.Snapshot().back(), 1);
    e.engine.SetPaused(true);
    EXPECT_EQ(e.target.recording.Snapshot().back(), 0);
    e.sim.SetMissing(true);
    e.Step(6);
    EXPECT_EQ(e.target.device.Snapshot(), std::vector<int>{1}) << "the output is missing";
    e.sim.SetMissing(false);
    // The input alone is missing for ticks 14 to 17; the resume comes at 17.
    e.sim.SetFaults({.inputOutageAt = 14, .outageTicks = 4});
    e.Step(3);
    EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0}))
        << "the output is back, the paused input not missing";
    e.engine.SetPaused(false);
    e.Step();
    EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0, 1}))
        << "the input is missing once it records";
    e.Step(kTotal - 18);
    EXPECT_EQ(e.target.device.Snapshot(), (std::vector<int>{1, 0, 1, 0}));

    const std::vector<UtteranceInfo> utterances = e.target.Utterances();
    ASSERT_EQ(utterances.size(), 1u) << "the utterance under way at the pause was dropped";
    // In frames heard: blocks 8 to 16 of device time were not.
    constexpr int64_t kUnheard = 9 * int64_t{kBlock};
    EXPECT_GE(utterances[0].detectedFrame + kUnheard, 18 * kBlock);
    EXPECT_LT(utterances[0].detectedFrame + kUnheard, 18 * kBlock + 50);
    EXPECT_EQ(utterances[0].endFrame + kUnheard, reference.target.Utterances()[0].endFrame);
}

// A device that never gives its buffers back (a frozen sound server) holds
// closing up for a bounded time only; it is closed all the same, and nothing is
// posted afterwards.
TEST(AudioEngine, ClosesWhenTheDeviceNeverGivesItsBuffersBack) {
    SteppedEngine e(Signal().Quiet(20 * kBlock).Samples(), 0);
    ASSERT_TRUE(e.Open());
    e.Step(3);
    e.sim.SetFaults({.holdBuffers = true});
    e.Step(3);
    const int posted = e.target.Total();
    e.engine.Close();
    EXPECT_FALSE(e.engine.IsOpen());
    EXPECT_EQ(e.sim.OpenDeviceCount(), 0);
    e.Step(3);
    EXPECT_EQ(e.target.Total(), posted);
}

}  // namespace
}  // namespace murmova::test
