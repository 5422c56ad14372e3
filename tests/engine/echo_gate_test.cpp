#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "engine/echo_gate.h"
#include "engine/utterance_detector.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

constexpr int kThreshold = 50;
constexpr int kEndSilence = 13230;  // 0.3 s

// The detector and the gate as the capture side runs them, over a microphone
// and a loudspeaker signal of the same length, block by block; each block
// reaches the gate three blocks before it sounds, as from the playback side,
// placed where it sounds (device time in frames) give or take jitter frames.
struct GatedRun {
    std::vector<int> detections;
    std::vector<UtteranceDetector::BlockResult> blocks;
    float coupling = 0.0f;
    std::optional<int> delay;
    // Per block, after it: the delay, when known.
    std::vector<std::optional<int>> delays;
};

// From block shiftFrom on, the loudspeaker's blocks are placed shift frames off,
// as when a device's reported latency jumps while the sound does not. The blocks
// from pauseFrom to before pauseTo are not played: the loudspeaker pauses, as
// the playback side does while nothing plays.
GatedRun RunGate(const std::vector<int16_t>& microphone, const std::vector<int16_t>& speaker,
                 int jitter = 0, int shiftFrom = -1, int shift = 0, int pauseFrom = -1,
                 int pauseTo = -1) {
    UtteranceDetector detector;
    EchoGate gate;
    EXPECT_TRUE(detector.Allocate(kRate));
    EXPECT_TRUE(gate.Allocate(kRate, kBlock));
    detector.ResetState();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> error(-jitter, jitter);
    const int blocks = static_cast<int>(microphone.size()) / kBlock;
    const auto play = [&](int b) {
        if (b >= pauseFrom && b < pauseTo) {
            gate.Pause();
        } else if (b < blocks) {
            gate.Play(static_cast<int64_t>(b) * kBlock + error(random) +
                          (shiftFrom >= 0 && b >= shiftFrom ? shift : 0),
                      speaker.data() + static_cast<size_t>(b) * kBlock, kBlock, 1);
        }
    };
    for (int b = 0; b < 3; ++b) {
        play(b);
    }
    GatedRun run;
    for (int b = 0; b < blocks; ++b) {
        play(b + 3);
        const UtteranceDetector::BlockResult result = gate.Detect(
            detector, static_cast<int64_t>(b) * kBlock + error(random),
            microphone.data() + static_cast<size_t>(b) * kBlock, 1,
            UtteranceDetector::StartLevel(kThreshold), kEndSilence, CAudioEngine::kCapacity);
        if (result.detectedAt >= 0) {
            run.detections.push_back(b * kBlock + result.detectedAt);
        }
        run.blocks.push_back(result);
        run.delays.push_back(gate.EchoDelay());
    }
    run.coupling = gate.Coupling();
    run.delay = gate.EchoDelay();
    return run;
}

// The test sentence again and again for seconds, its peaks at peak of full scale.
std::vector<int16_t> Repeated(double seconds, double peak) {
    const std::vector<int16_t> speech = LoadSpeech();
    const int loudest = std::abs(*std::max_element(
        speech.begin(), speech.end(), [](int a, int b) { return std::abs(a) < std::abs(b); }));
    std::vector<int16_t> out;
    while (out.size() < seconds * kRate) {
        for (const int16_t s : speech) {
            out.push_back(static_cast<int16_t>(std::lround(s * peak * 32767.0 / loudest)));
        }
    }
    out.resize(static_cast<size_t>(seconds * kRate) / kBlock * kBlock);
    return out;
}

// What the microphone hears of speaker through a plain delay and gain; from
// frame delayMovesAt on, through laterDelay instead.
std::vector<int16_t> Echo(const std::vector<int16_t>& speaker, double couplingDb, int delay,
                          size_t delayMovesAt = SIZE_MAX, int laterDelay = 0) {
    const double gain = std::pow(10.0, couplingDb / 20.0);
    std::vector<int16_t> out(speaker.size(), 0);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t lag = i < delayMovesAt ? delay : laterDelay;
        if (i >= lag) {
            out[i] = static_cast<int16_t>(std::lround(gain * speaker[i - lag]));
        }
    }
    return out;
}

// A voice: a quarter second of tone at peak of full scale from frame at on, in
// frames frames of silence.
std::vector<int16_t> Burst(int at, double peak, size_t frames) {
    std::vector<int16_t> burst =
        Signal().Constant(at, 0).Tone(kRate / 4, 440.0, peak).Constant(2 * kRate, 0).Samples();
    burst.resize(frames);
    return burst;
}

std::vector<int16_t> Mixed(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<int16_t>(a[i] + b[i]);
    }
    return a;
}

struct EchoCase {
    double couplingDb;
    int delayMs;
};

// Up to 100 ms: the room and a server whose figures are right; from 250 ms on:
// what a device that reports no latency, or a wireless loudspeaker, leaves.
const EchoCase kEchoCases[] = {{-24, 5}, {-24, 50}, {-24, 100}, {-24, 250}, {-24, 450},
                               {-12, 5}, {-12, 50}, {-12, 100}, {-12, 300}, {-12, 400},
                               {0, 5},   {0, 50},   {0, 100},   {0, 250},   {0, 350},
                               {0, 450}, {-6, 20},  {-6, 250}};

// The loudspeaker set so that the echo's peaks are twice the start level:
// without the gate every case records its own playback.
std::vector<int16_t> SpeakerFor(const EchoCase& c, double seconds) {
    return Repeated(seconds, 2 * UtteranceDetector::StartLevel(kThreshold) /
                                 std::pow(10.0, c.couplingDb / 20.0));
}

// Ten seconds of the trainer's own speech at every coupling and delay: nothing
// is detected, the delay found is the true one within 10 ms and the coupling
// learnt is the true one within 20 %; so too with blocks placed up to 10 ms
// off, as a sound server's figures are.
TEST(EchoGate, HearsNoUtteranceInItsOwnEcho) {
    for (const int jitter : {0, kRate / 100}) {
        for (const EchoCase& c : kEchoCases) {
            const std::vector<int16_t> speaker = SpeakerFor(c, 10.0);
            const std::vector<int16_t> microphone =
                Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000);
            const GatedRun run = RunGate(microphone, speaker, jitter);
            const std::string name = std::to_string(c.couplingDb) + " dB, " +
                                     std::to_string(c.delayMs) + " ms, jitter " +
                                     std::to_string(jitter);
            EXPECT_TRUE(run.detections.empty()) << name << ": first at " << run.detections[0];
            ASSERT_TRUE(run.delay.has_value()) << name;
            EXPECT_NEAR(*run.delay, c.delayMs * kRate / 1000, kRate / 100) << name;
            EXPECT_NEAR(run.coupling, std::pow(10.0, c.couplingDb / 20.0),
                        0.2 * std::pow(10.0, c.couplingDb / 20.0))
                << name;
        }
    }
}

// When the devices' placement jumps (here the loudspeaker's by 300 ms earlier,
// after 5 s), the delay found before no longer holds: the gate covers the
// whole span again, records nothing, and finds the new delay.
TEST(EchoGate, LooksForTheDelayAnewWhenThePlacementJumps) {
    const EchoCase c{0, 50};
    const std::vector<int16_t> speaker = SpeakerFor(c, 12.0);
    const GatedRun run = RunGate(Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000), speaker, 0,
                                 50, -3 * kRate / 10);
    EXPECT_TRUE(run.detections.empty()) << "first at " << run.detections[0];
    ASSERT_TRUE(run.delay.has_value());
    EXPECT_NEAR(*run.delay, 350 * kRate / 1000, kRate / 100);
}

// A pause of the loudspeaker is no jump: the sound after it, placed where it
// sounds, keeps the delay and the coupling learnt before, and nothing of its echo
// is recorded.
TEST(EchoGate, KeepsTheDelayOverAPauseOfTheLoudspeaker) {
    const EchoCase c{0, 250};
    std::vector<int16_t> speaker = SpeakerFor(c, 12.0);
    const int pauseFrom = 50;
    const int pauseTo = 80;
    std::fill(speaker.begin() + pauseFrom * kBlock, speaker.begin() + pauseTo * kBlock, 0);
    const GatedRun run = RunGate(Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000), speaker, 0,
                                 -1, 0, pauseFrom, pauseTo);
    EXPECT_TRUE(run.detections.empty()) << "first at " << run.detections[0];
    ASSERT_TRUE(run.delays[pauseFrom].has_value());
    for (size_t b = pauseFrom; b < run.delays.size(); ++b) {
        EXPECT_TRUE(run.delays[b].has_value()) << "block " << b;
    }
    ASSERT_TRUE(run.delay.has_value());
    EXPECT_NEAR(*run.delay, c.delayMs * kRate / 1000, kRate / 100);
}

// Until the delay is found the gate covers the whole span the echo may take:
// the first seconds of playback through a path of 450 ms, as loud as played,
// are not recorded either, and the delay is found within them.
TEST(EchoGate, FindsALongDelayWithoutRecordingTheFirstEcho) {
    for (const double seconds : {1.0, 2.0, 3.0}) {
        const EchoCase c{0, 450};
        const std::vector<int16_t> speaker = SpeakerFor(c, seconds);
        const GatedRun run =
            RunGate(Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000), speaker);
        EXPECT_TRUE(run.detections.empty()) << seconds << " s: first at " << run.detections[0];
        if (seconds >= 3.0) {
            ASSERT_TRUE(run.delay.has_value());
            EXPECT_NEAR(*run.delay, c.delayMs * kRate / 1000, kRate / 100);
        }
    }
}

// A burst four times as loud as the echo's peaks, in the middle of the echo,
// once the coupling has been learnt: it is detected within 20 ms of the frame
// at which it is detected in silence, and nothing before it is.
TEST(EchoGate, HearsAVoiceTwelveDecibelsAboveTheEcho) {
    const int burstAt = 5 * kRate + 1234;
    const double echoPeak = 2 * UtteranceDetector::StartLevel(kThreshold);
    const std::vector<int16_t> burst = Burst(burstAt, 4 * echoPeak, 10 * kRate / kBlock * kBlock);
    const std::vector<int> alone = RunGate(burst, std::vector<int16_t>(burst.size(), 0)).detections;
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_GE(alone[0], burstAt);
    for (const EchoCase& c : kEchoCases) {
        const std::vector<int16_t> speaker = SpeakerFor(c, 10.0);
        const GatedRun run =
            RunGate(Mixed(Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000), burst), speaker);
        ASSERT_FALSE(run.detections.empty()) << c.couplingDb << " dB, " << c.delayMs << " ms";
        EXPECT_NEAR(run.detections[0], alone[0], kRate / 50)
            << c.couplingDb << " dB, " << c.delayMs << " ms";
    }
}

// A voice four times as loud as the echo's peaks arrives just as what the gate
// knows of the echo's timing changes: the delay found moves (the path grows from
// 50 to 90 ms after 5 s, as a sound server's buffer may) or the loudspeaker's
// placement jumps 300 ms (its reported latency did). The voice is heard as soon
// as in silence, in the block after the change: the coupling learnt holds across
// it, while the echo alone is still never recorded.
TEST(EchoGate, HearsAVoiceJustAsTheEchosTimingChanges) {
    const EchoCase c{-12, 50};
    const std::vector<int16_t> speaker = SpeakerFor(c, 12.0);
    struct Change {
        const char* name;
        std::vector<int16_t> echo;
        int placementShift;
    };
    const Change changes[] = {
        {"the delay moves",
         Echo(speaker, c.couplingDb, 50 * kRate / 1000, 5 * kRate, 90 * kRate / 1000), 0},
        {"the placement jumps", Echo(speaker, c.couplingDb, 50 * kRate / 1000), -3 * kRate / 10},
    };
    const int changeBlock = 50;
    for (const Change& change : changes) {
        const GatedRun echoAlone =
            RunGate(change.echo, speaker, 0, changeBlock, change.placementShift);
        EXPECT_TRUE(echoAlone.detections.empty())
            << change.name << ": first at " << echoAlone.detections[0];
        // The block after which the delay known changed (a placed block is
        // played three blocks ahead of the microphone's).
        const size_t before = changeBlock - 10;
        ASSERT_TRUE(echoAlone.delays[before].has_value()) << change.name;
        size_t changed = before;
        while (changed < echoAlone.delays.size() &&
               echoAlone.delays[changed] == echoAlone.delays[before]) {
            ++changed;
        }
        ASSERT_LT(changed + 1, echoAlone.delays.size()) << change.name << ": nothing changed";

        const int burstAt = static_cast<int>(changed + 1) * kBlock + 1234;
        const std::vector<int16_t> burst =
            Burst(burstAt, 4 * 2 * UtteranceDetector::StartLevel(kThreshold), speaker.size());
        const std::vector<int> alone =
            RunGate(burst, std::vector<int16_t>(burst.size(), 0)).detections;
        ASSERT_EQ(alone.size(), 1u);
        const GatedRun run =
            RunGate(Mixed(change.echo, burst), speaker, 0, changeBlock, change.placementShift);
        ASSERT_FALSE(run.detections.empty()) << change.name;
        EXPECT_NEAR(run.detections[0], alone[0], kRate / 50)
            << change.name << ", after block " << changed;
    }
}

// With a silent loudspeaker every block comes out of the detector as without
// the gate: speech, pauses and a loud burst, frame for frame.
TEST(EchoGate, ASilentLoudspeakerLeavesTheDetectorAsItIs) {
    const std::vector<int16_t> microphone = Signal()
                                                .Quiet(kBlock + 17)
                                                .Append(LoadSpeech())
                                                .Tone(kRate, 300.0, 0.9)
                                                .Quiet(3 * kRate)
                                                .Append(LoadSpeech())
                                                .Quiet(2 * kRate)
                                                .Samples();
    const GatedRun gated = RunGate(microphone, std::vector<int16_t>(microphone.size(), 0));
    UtteranceDetector plain;
    ASSERT_TRUE(plain.Allocate(kRate));
    plain.ResetState();
    ASSERT_EQ(gated.blocks.size(), microphone.size() / kBlock);
    int utterances = 0;
    for (size_t b = 0; b < gated.blocks.size(); ++b) {
        const UtteranceDetector::BlockResult expected = plain.Process(
            microphone.data() + b * kBlock, kBlock, 1, UtteranceDetector::StartLevel(kThreshold),
            kEndSilence, CAudioEngine::kCapacity);
        const UtteranceDetector::BlockResult& got = gated.blocks[b];
        EXPECT_EQ(got.detectedAt, expected.detectedAt) << b;
        EXPECT_EQ(got.ended, expected.ended) << b;
        EXPECT_EQ(got.length, expected.length) << b;
        EXPECT_EQ(got.startOffset, expected.startOffset) << b;
        EXPECT_EQ(got.recordingNow, expected.recordingNow) << b;
        utterances += expected.ended ? 1 : 0;
    }
    EXPECT_EQ(utterances, 2);
}

// The gate uses a loudspeaker block only where it was placed, and no further
// ahead of it than 150 ms: a tone heard as loud as played is not detected when
// its block was placed with it, and is detected when the block was placed 0.2 s
// after it or in a slot of the ring that was written over since.
TEST(EchoGate, UsesABlockOnlyWhereItWasPlaced) {
    const std::vector<int16_t> loud = Signal().Tone(kBlock, 440.0, 0.5).Samples();
    const std::vector<int16_t> quiet(kBlock, 0);
    const float startLevel = UtteranceDetector::StartLevel(kThreshold);
    constexpr int kHeardBlock = 2;
    const struct {
        int64_t placedAt;
        int overwrites;
        bool heard;
    } cases[] = {{kHeardBlock * kBlock, 0, true},
                 {kHeardBlock * kBlock + kRate / 5, 0, false},
                 {kHeardBlock * kBlock, EchoGate::kSlots, false}};
    for (const auto& c : cases) {
        UtteranceDetector detector;
        EchoGate gate;
        ASSERT_TRUE(detector.Allocate(kRate));
        ASSERT_TRUE(gate.Allocate(kRate, kBlock));
        detector.ResetState();
        gate.Play(c.placedAt, loud.data(), kBlock, 1);
        for (int i = 0; i < c.overwrites; ++i) {
            gate.Play(c.placedAt + (i + 1) * kBlock, quiet.data(), kBlock, 1);
        }
        int detectedIn = -1;
        for (int b = 0; b <= kHeardBlock && detectedIn < 0; ++b) {
            const auto result = gate.Detect(detector, static_cast<int64_t>(b) * kBlock,
                                            b == kHeardBlock ? loud.data() : quiet.data(), 1,
                                            startLevel, kEndSilence, CAudioEngine::kCapacity);
            detectedIn = result.detectedAt >= 0 ? b : -1;
        }
        EXPECT_EQ(detectedIn, c.heard ? -1 : kHeardBlock) << c.placedAt << ", " << c.overwrites;
    }
}

// A voice recorded over the echo teaches the gate nothing: the playback stops
// (as the engine stops it), the utterance ends, the playback starts again, and
// a later voice as loud is heard as before.
TEST(EchoGate, LearnsOnlyWhileNothingIsRecorded) {
    const EchoCase c{-24, 50};
    const double echoPeak = 2 * UtteranceDetector::StartLevel(kThreshold);
    std::vector<int16_t> speaker = SpeakerFor(c, 10.0);
    std::fill(speaker.begin() + 48 * kRate / 10, speaker.begin() + 75 * kRate / 10, 0);
    std::vector<int16_t> microphone = Echo(speaker, c.couplingDb, c.delayMs * kRate / 1000);
    const std::vector<int16_t> voice = Signal().Tone(kRate / 2, 440.0, 4 * echoPeak).Samples();
    for (const int at : {4 * kRate, 83 * kRate / 10}) {
        for (size_t i = 0; i < voice.size(); ++i) {
            microphone[at + i] = static_cast<int16_t>(microphone[at + i] + voice[i]);
        }
    }
    const GatedRun run = RunGate(microphone, speaker);
    ASSERT_EQ(run.detections.size(), 2u);
    EXPECT_NEAR(run.detections[0], 4 * kRate, kRate / 50);
    EXPECT_NEAR(run.detections[1], 83 * kRate / 10, kRate / 50);
}

// The trainer on the simulated device, its microphone hearing the loudspeaker
// in a small room: one phrase said, five plays and nothing else recorded,
// whether the devices report their latency or not, with echoes up to 450 ms
// later than the devices place them.
TEST(EchoGate, TheTrainerRecordsThePhraseAndNotItsPlays) {
    const std::vector<int16_t> phrase = Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples();
    const auto ms = [](int milliseconds) { return milliseconds * kRate / 1000; };
    const struct {
        float couplingDb;
        int pathMs;
        SimulatedAudio::Latency latency;
    } cases[] = {
        {0, 20, {ms(250), ms(100), true}},
        {-6, 250, {ms(250), ms(100), true}},
        {0, 20, {ms(250), ms(100), false}},
        {0, 250, {}},
        {-6, 350, {}},
        {-12, 450, {}},
        {0, 450, {}},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.couplingDb) + " dB, path " + std::to_string(c.pathMs) +
            " ms, latency " +
            std::to_string((c.latency.outputFrames + c.latency.inputFrames) * 1000 / kRate) +
            (c.latency.reported ? " ms reported" : " ms not reported");
        SteppedEngine run(phrase, 16 * kRate);
        run.params.repeat = 4;  // "5"
        run.sim.SetAcousticPath({c.couplingDb, ms(c.pathMs), SimulatedAudio::SmallRoom(kRate)});
        run.sim.SetLatency(c.latency);
        ASSERT_TRUE(run.Open()) << name;
        run.Step(160);
        EXPECT_EQ(run.target.Utterances().size(), 1u) << name;
        // Plays are apart by the 0.3 s pause; within one the stretcher's output is
        // never silent for a third of that.
        EXPECT_EQ(SoundRuns(run.output, kRate / 10).size(), 5u) << name;
    }
}

}  // namespace
}  // namespace murmova::test
