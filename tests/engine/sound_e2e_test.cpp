#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/median_pitch.h"

extern char** environ;

// The engine on the default sound devices (the backend chosen by MURMOVA_AUDIO),
// against a private PulseAudio daemon (run under scripts/with-virtual-audio):
// speech is played into the virtual microphone and the loudspeaker's monitor is
// recorded.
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

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string VirtualAudioDir() {
    const char* dir = std::getenv("VIRTUAL_AUDIO_DIR");
    return dir != nullptr ? dir : "";
}

// Until playback has been on and has been off again for a second, or the deadline.
// An output with nothing to play may hold its silence back and report no blocks.
void WaitForPlaybackToEnd(const RecordingTarget& target, int playbackBefore,
                          std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto offSince = std::chrono::steady_clock::time_point::max();
    for (;;) {
        const std::vector<int> playback = target.playback.Snapshot();
        const auto on = std::find(playback.begin() + playbackBefore, playback.end(), 1);
        const auto now = std::chrono::steady_clock::now();
        if (on == playback.end() || playback.back() != 0) {
            offSince = std::chrono::steady_clock::time_point::max();
        } else if (offSince == std::chrono::steady_clock::time_point::max()) {
            offSince = now;
        }
        if ((offSince != std::chrono::steady_clock::time_point::max() && now - offSince >= 1s) ||
            now > deadline) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The test speech on the simulated device: the phrase the engine cuts from it
// (detection does not depend on where the blocks fall), one play of it at speed,
// and where that play sounds.
struct ReferencePlay {
    std::vector<int16_t> input;
    UtteranceInfo phrase;
    std::vector<int16_t> play;
    std::pair<int64_t, int64_t> sound;
};

ReferencePlay PlayOnSimulatedDevice(float speed) {
    ReferencePlay r;
    SteppedEngine reference(Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples(), 0);
    if (!reference.Open()) {
        return r;
    }
    reference.Step(reference.input.size() / kBlock + 10);
    if (reference.target.Utterances().size() != 1u) {
        return r;
    }
    r.input = reference.input;
    r.phrase = reference.target.Utterances()[0];
    r.play = ExpectedPlay(r.input, r.phrase.phraseStart, r.phrase.phraseLength, speed, 1.0f);
    const auto runs = SoundRuns(r.play, kRate);
    if (runs.size() == 1) {
        r.sound = runs[0];
    }
    return r;
}

TEST(SoundEndToEnd, PlaysTheHeardUtteranceFiveTimesAtDoubleSpeedAndSamePitch) {
    const std::string dir = VirtualAudioDir();
    ASSERT_FALSE(dir.empty()) << "run under scripts/with-virtual-audio";
    const std::string recorded = dir + "/recorded.wav";

    const ReferencePlay reference = PlayOnSimulatedDevice(2.0f);
    ASSERT_GT(reference.phrase.phraseLength, 0);
    const UtteranceInfo phrase = reference.phrase;
    const std::vector<int16_t>& play = reference.play;
    const std::vector<std::pair<int64_t, int64_t>> playSound{reference.sound};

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
        WaitForPlaybackToEnd(target, 0, 60s);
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
    const auto pitch = [](const std::vector<int16_t>& sound, int64_t from, int64_t to) {
        constexpr double kVoicedRms = 1500.0 / 32768.0;
        return murmova::testing::MedianPitch(std::span(sound).subspan(from, to - from), kRate,
                                             kVoicedRms);
    };
    const double spoken =
        pitch(reference.input, phrase.phraseStart, phrase.phraseStart + phrase.phraseLength);
    ASSERT_GT(spoken, 70.0);
    for (const auto& p : plays) {
        EXPECT_NEAR(pitch(output, p.first, p.second) / spoken, 1.0, 0.08);
    }
}

// The sound libraries' device probing stays off standard error: opening and
// closing the engine writes nothing there.
TEST(SoundEndToEnd, OpeningLeavesStandardErrorAlone) {
    const std::string dir = VirtualAudioDir();
    ASSERT_FALSE(dir.empty()) << "run under scripts/with-virtual-audio";
    const std::string log = dir + "/stderr.txt";
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    Params params;
    bool opened;
    {
        CAudioEngine engine;
        InitStretchTables();
        opened = engine.Open(nullptr, &params.volume, &params.threshold, &params.repeat,
                             &params.interval, &params.speed);
        engine.Close();
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_TRUE(opened);
    std::string written;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            written += line;
        }
        std::fclose(f);
    }
    EXPECT_EQ(written, "");
}

// The sound goes away while the engine runs and comes back: afterwards speech is
// heard and played back again, without reopening the engine.
struct Outage {
    const char* name;
    // Shell commands that take the sound away and bring it back.
    std::string off;
    std::string on;
    // Whether the engine's streams are lost (rather than moved to another device
    // by the server), so that the missing sound is reported.
    bool reported;
};

void ExpectRecoveryFrom(const Outage& outage) {
    const std::string dir = VirtualAudioDir();
    ASSERT_FALSE(dir.empty()) << "run under scripts/with-virtual-audio";
    const std::string recorded = dir + "/recovered.wav";
    Params params;
    params.repeat = 0;  // "1"
    RecordingTarget target;
    CAudioEngine engine;
    InitStretchTables();
    ASSERT_TRUE(engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                            &params.interval, &params.speed));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Shell(outage.off)) << outage.name;
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(Shell(outage.on)) << outage.name;
    if (outage.reported) {
        // Missing, then back within a few retries.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> device = target.device.Snapshot();
                return device.size() >= 2 && device.front() == 1 && device.back() == 0;
            },
            20s))
            << outage.name;
    }
    std::this_thread::sleep_for(2s);

    const size_t heardBefore = target.Utterances().size();
    const int playbackBefore = target.playback.count.load();
    const pid_t parec = Spawn({"parec", "-d", "spk.monitor", "--latency-msec=20", "--format=s16le",
                               "--rate=44100", "--channels=1", "--file-format=wav", recorded});
    ASSERT_GT(parec, 0);
    std::this_thread::sleep_for(500ms);
    const pid_t paplay =
        Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH});
    EXPECT_EQ(WaitFor(paplay), 0);
    WaitForPlaybackToEnd(target, playbackBefore, 30s);
    std::this_thread::sleep_for(500ms);
    engine.Close();
    kill(parec, SIGTERM);
    WaitFor(parec);

    EXPECT_EQ(target.Utterances().size(), heardBefore + 1) << outage.name;
    // Played once, as long as on the simulated device.
    const ReferencePlay reference = PlayOnSimulatedDevice(2.0f);
    const auto plays = SoundRuns(ReadWav(recorded), kRate / 5);
    ASSERT_EQ(plays.size(), 1u) << outage.name;
    EXPECT_NEAR(static_cast<double>(plays[0].second - plays[0].first),
                reference.sound.second - reference.sound.first, 100)
        << outage.name;
}

TEST(SoundRecovery, HearsAndPlaysAgainAfterTheServerRestarts) {
    const std::string script =
        std::string(MURMOVA_VIRTUAL_AUDIO) + " %s '" + VirtualAudioDir() + "' >/dev/null";
    char off[4096];
    char on[4096];
    std::snprintf(off, sizeof off, script.c_str(), "stop");
    std::snprintf(on, sizeof on, script.c_str(), "start");
    ExpectRecoveryFrom({"server restart", off, on, true});
}

TEST(SoundRecovery, HearsAndPlaysAgainAfterTheMicrophoneReturns) {
    ExpectRecoveryFrom({"microphone unplugged", "pactl unload-module module-remap-source",
                        "pactl load-module module-remap-source master=micfeed.monitor "
                        "source_name=mic >/dev/null",
                        false});
}

// The server ends the engine's own streams (as when their device fails).
TEST(SoundRecovery, HearsAndPlaysAgainAfterTheServerKilledItsStreams) {
    const std::string pid = std::to_string(getpid());
    // pacmd needs the server's command-line module.
    std::string off = "pactl load-module module-cli-protocol-unix >/dev/null && ";
    for (const char* kind : {"source-output", "sink-input"}) {
        const std::string list =
            std::string(kind) == "sink-input" ? "sink-inputs" : "source-outputs";
        off += "for i in $(pactl list " + list +
               " | awk '/^(Source Output|Sink Input) #/ { id = substr($3, 2) } "
               "/application.process.id = \"" +
               pid +
               "\"/ { print id }'); do "
               "pacmd kill-" +
               kind + " $i || exit 1; done && ";
    }
    ExpectRecoveryFrom({"streams killed", off + "true", "true", true});
}

// A frozen server never holds up closing: the engine closes within seconds.
TEST(SoundRecovery, ClosesWithinSecondsWhileTheServerIsFrozen) {
    const std::string dir = VirtualAudioDir();
    ASSERT_FALSE(dir.empty()) << "run under scripts/with-virtual-audio";
    pid_t daemon = 0;
    {
        FILE* f = std::fopen((dir + "/pulseaudio.pid").c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%d", &daemon), 1);
        std::fclose(f);
    }
    Params params;
    RecordingTarget target;
    CAudioEngine engine;
    InitStretchTables();
    ASSERT_TRUE(engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                            &params.interval, &params.speed));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    engine.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(daemon, SIGCONT);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(engine.IsOpen());
}

}  // namespace
}  // namespace murmova::test
