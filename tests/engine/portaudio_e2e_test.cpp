#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"
#include "tests/engine/engine_harness.h"

extern char** environ;

// The engine on the default sound devices through PortAudio, against a private
// PulseAudio daemon (run under scripts/with-virtual-audio): speech is played
// into the virtual microphone and the loudspeaker's monitor is recorded.
namespace murmova::test {
namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Median fundamental of the voiced frames, by normalised autocorrelation
// between 70 and 400 Hz.
double MedianPitch(const std::vector<int16_t>& v, int64_t from, int64_t to) {
    const int n = 2048;
    std::vector<double> pitches;
    for (int64_t at = from; at + n + 700 < to; at += n / 2) {
        double energy = 0.0;
        for (int i = 0; i < n; ++i) {
            energy += static_cast<double>(v[at + i]) * v[at + i];
        }
        if (std::sqrt(energy / n) < 1500.0) {
            continue;
        }
        double best = 0.0;
        int bestLag = 0;
        for (int lag = kRate / 400; lag <= kRate / 70; ++lag) {
            double sum = 0.0;
            double shifted = 0.0;
            for (int i = 0; i < n; ++i) {
                sum += static_cast<double>(v[at + i]) * v[at + i + lag];
                shifted += static_cast<double>(v[at + i + lag]) * v[at + i + lag];
            }
            const double r = sum / std::sqrt(energy * shifted + 1.0);
            if (r > best) {
                best = r;
                bestLag = lag;
            }
        }
        if (best > 0.6) {
            pitches.push_back(static_cast<double>(kRate) / bestLag);
        }
    }
    if (pitches.empty()) {
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

TEST(PortAudioEndToEnd, PlaysTheHeardUtteranceFiveTimesAtDoubleSpeedAndSamePitch) {
    const char* dir = std::getenv("VIRTUAL_AUDIO_DIR");
    ASSERT_NE(dir, nullptr) << "run under scripts/with-virtual-audio";
    const std::string recorded = std::string(dir) + "/recorded.wav";
    const std::vector<int16_t> speech = LoadSpeech();

    // The phrase the engine must cut from this speech, found on the simulated
    // device: detection does not depend on where the blocks fall.
    SteppedEngine reference(Signal().Constant(kRate, 0).Append(speech).samples(), 0);
    ASSERT_TRUE(reference.Open());
    reference.Step(reference.input.size() / kBlock + 10);
    ASSERT_EQ(reference.target.Utterances().size(), 1u);
    const UtteranceInfo phrase = reference.target.Utterances()[0];
    const std::vector<int16_t> play =
        ExpectedPlay(reference.input, phrase.phraseStart, phrase.phraseLength, 2.0f, 1.0f);
    const auto playSound = SoundRuns(play, kRate);
    ASSERT_EQ(playSound.size(), 1u);

    const pid_t parec = Spawn({"parec", "-d", "spk.monitor", "--latency-msec=20", "--format=s16le",
                               "--rate=44100", "--channels=1", "--file-format=wav", recorded});
    ASSERT_GT(parec, 0);
    Params params;
    params.repeat = 4;  // "5"
    params.speed = 2.0f;
    params.interval = 0.3f;
    RecordingTarget target;
    CAudioEngine engine;  // the default sound devices
    InitStretchTables();
    const bool opened = engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                                    &params.interval, &params.speed);
    if (opened) {
        std::this_thread::sleep_for(1s);
        const pid_t paplay =
            Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH});
        EXPECT_EQ(WaitFor(paplay), 0);
        // Until playback has been on and has been off again for a second.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::vector<int> playback = target.playback.Snapshot();
            const auto on = std::find(playback.begin(), playback.end(), 1);
            const bool finished =
                on != playback.end() && playback.size() > 10 &&
                std::all_of(playback.end() - 10, playback.end(), [](int p) { return p == 0; });
            if (finished || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(500ms);
        engine.Close();
    }
    kill(parec, SIGTERM);
    WaitFor(parec);
    ASSERT_TRUE(opened) << "the engine did not open the default devices";

    // The engine heard one utterance, the same one as on the simulated device.
    const std::vector<UtteranceInfo> heard = target.Utterances();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].phraseLength, phrase.phraseLength, 50);

    // Five plays, each as long as the phrase at twice its speed, with the pause
    // of 0.3 s between them.
    const std::vector<int16_t> output = ReadWav(recorded);
    const auto plays = SoundRuns(output, kRate / 5);
    ASSERT_EQ(plays.size(), 5u);
    // At speed 2 a play lasts half the phrase (less the last chunk, never rendered).
    EXPECT_NEAR(static_cast<double>(play.size()), phrase.phraseLength / 2.0, 1024);
    const int64_t playLength = playSound[0].second - playSound[0].first;
    const int gap = UtteranceDetector::EndSilence(kRate, 0.3f);
    const int64_t expectedGap =
        gap + playSound[0].first + static_cast<int64_t>(play.size()) - playSound[0].second;
    for (size_t n = 0; n < plays.size(); ++n) {
        EXPECT_NEAR(static_cast<double>(plays[n].second - plays[n].first), playLength, 100) << n;
        if (n > 0) {
            EXPECT_NEAR(static_cast<double>(plays[n].first - plays[n - 1].second), expectedGap,
                        kRate * 0.01)
                << n;
        }
    }
    // At the pitch of the input.
    const double spoken =
        MedianPitch(reference.input, phrase.phraseStart, phrase.phraseStart + phrase.phraseLength);
    ASSERT_GT(spoken, 70.0);
    for (const auto& p : plays) {
        EXPECT_NEAR(MedianPitch(output, p.first, p.second) / spoken, 1.0, 0.08);
    }
}

}  // namespace
}  // namespace murmova::test
