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
#include <cstring>
#include <functional>
#include <optional>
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
// against a private sound server, PulseAudio or PipeWire (run under
// scripts/with-virtual-audio): speech is played into the virtual microphone and
// the loudspeaker's monitor is recorded.
namespace murmova::test {
namespace {

using namespace std::chrono_literals;

// How far a play recorded from a live server may be longer or shorter than the same play on
// the simulated device: a server that runs late on a busy machine (or has just come back)
// pads or skips one of its periods, 10 to 23 ms. A lost 100 ms block or a starved stream is
// well beyond it.
constexpr int kServerPeriodSlack = kRate / 20;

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

// Opens the engine on the default sound devices with the given parameters, as the window
// does; target (null: none) hears its notifications.
bool OpenOnDefaultDevices(CAudioEngine& engine, NotificationTarget* target, Params& params) {
    InitStretchTables();
    return engine.Open(target, &params.volume, &params.threshold, &params.repeat, &params.interval,
                       &params.speed);
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string VirtualAudioDir() {
    const char* dir = std::getenv("VIRTUAL_AUDIO_DIR");
    return dir != nullptr ? dir : "";
}

// The shell command that runs scripts/virtual-audio's COMMAND on the test's server.
std::string VirtualAudio(const std::string& command, const std::string& argument = "") {
    return std::string(MURMOVA_VIRTUAL_AUDIO) + " " + command + " '" + VirtualAudioDir() + "' " +
           argument + " >/dev/null";
}

// What a shell command printed, one line an entry.
std::vector<std::string> OutputLines(const std::string& command) {
    std::vector<std::string> lines;
    if (FILE* f = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            lines.emplace_back(line, std::strcspn(line, "\n"));
        }
        pclose(f);
    }
    return lines;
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

// Whether the one source output of this process is corked on the server; nullopt when there
// is not exactly one.
std::optional<bool> InputCorked() {
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> corked = OutputLines(
        "pactl list source-outputs | awk '/^Source Output #/ { corked = \"\" } "
        "/Corked:/ { corked = $2 } /application.process.id = \"" +
        pid + "\"/ { print corked }'");
    if (corked.size() != 1) {
        return std::nullopt;
    }
    return corked[0] == "yes";
}

// Whether no source output of this process takes sound from the server: none, or all corked.
bool MicrophoneReleased() {
    const std::string pid = std::to_string(getpid());
    return OutputLines(
               "pactl list source-outputs | awk '/^Source Output #/ { corked = \"\" } "
               "/Corked:/ { corked = $2 } /application.process.id = \"" +
               pid + "\"/ && corked != \"yes\" { print }'")
        .empty();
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
    const bool opened = OpenOnDefaultDevices(engine, &target, params);
    if (opened) {
        std::this_thread::sleep_for(1s);
        const pid_t paplay =
            Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH});
        EXPECT_EQ(WaitFor(paplay), 0);
        // Heard soon after the speech has been fed: the input keeps up with what the
        // server sends (it once fell seconds behind on PipeWire).
        EXPECT_TRUE(WaitUntil([&] { return !target.Utterances().empty(); }, 2s));
        WaitForPlaybackToEnd(target, 0, 60s);
        std::this_thread::sleep_for(500ms);
        engine.Close();
    }
    kill(parec, SIGTERM);
    WaitFor(parec);
    ASSERT_TRUE(opened) << "the engine did not open the default devices";

    // The engine heard one utterance, the same one as on the simulated device
    // (within 3 ms: PipeWire resamples the microphone to 48 kHz and back, which
    // moves where the envelope crosses the levels).
    const std::vector<UtteranceInfo> heard = target.Utterances();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].phraseLength, phrase.phraseLength, kRate * 0.003);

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
        EXPECT_NEAR(static_cast<double>(plays[n].second - plays[n].first), playLength,
                    kServerPeriodSlack)
            << n;
        if (n > 0) {
            EXPECT_NEAR(static_cast<double>(plays[n].first - plays[n - 1].second), expectedGap,
                        kServerPeriodSlack)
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

// Paused, the engine lets go of the microphone on the server (its stream corked or stopped)
// and hears nothing said meanwhile; resumed, it takes the microphone again and hears the next
// phrase.
TEST(SoundEndToEnd, PausedHearsNothingAndResumedListensAgain) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    Params params;
    params.repeat = 0;  // "1"
    RecordingTarget target;
    CAudioEngine engine;
    ASSERT_TRUE(OpenOnDefaultDevices(engine, &target, params));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(MicrophoneReleased());
    engine.SetPaused(true);
    EXPECT_TRUE(WaitUntil(MicrophoneReleased, 5s));
    EXPECT_EQ(
        WaitFor(Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH})), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(target.Utterances().empty()) << "heard while paused";
    engine.SetPaused(false);
    EXPECT_TRUE(WaitUntil([] { return !MicrophoneReleased(); }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(
        WaitFor(Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH})), 0);
    EXPECT_TRUE(WaitUntil([&] { return target.Utterances().size() == 1u; }, 10s))
        << "not heard after resuming";
    engine.Close();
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
        opened = OpenOnDefaultDevices(engine, nullptr, params);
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
    ASSERT_TRUE(OpenOnDefaultDevices(engine, &target, params));
    std::this_thread::sleep_for(1s);
    const size_t deviceBefore = target.device.Snapshot().size();
    const auto deviceSince = [&] {
        const std::vector<int> device = target.device.Snapshot();
        return std::vector<int>(device.begin() + static_cast<std::ptrdiff_t>(deviceBefore),
                                device.end());
    };
    ASSERT_TRUE(Shell(outage.off)) << outage.name;
    std::this_thread::sleep_for(2s);
    if (outage.reported) {
        // Missing while the sound is away (a stream that stays ready but moves no
        // data is noticed after two seconds).
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> device = deviceSince();
                return !device.empty() && device.front() == 1;
            },
            10s))
            << outage.name;
    }
    ASSERT_TRUE(Shell(outage.on)) << outage.name;
    if (outage.reported) {
        // Back within a few retries.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> device = deviceSince();
                return device.size() >= 2 && device.back() == 0;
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
    // Played once, as long as on the simulated device: within 50 ms, as on a busy
    // machine a server that has just come back may skip or pad a period or two
    // (11 to 23 ms on PipeWire); a block lost in the reconnection (100 ms) or a
    // starved stream (its play drawn out by seconds) is far beyond.
    const ReferencePlay reference = PlayOnSimulatedDevice(2.0f);
    const auto plays = SoundRuns(ReadWav(recorded), kRate / 5);
    ASSERT_EQ(plays.size(), 1u) << outage.name;
    EXPECT_NEAR(static_cast<double>(plays[0].second - plays[0].first),
                reference.sound.second - reference.sound.first, kServerPeriodSlack)
        << outage.name;
}

TEST(SoundRecovery, HearsAndPlaysAgainAfterTheServerRestarts) {
    ExpectRecoveryFrom({"server restart", VirtualAudio("stop"), VirtualAudio("start"), true});
}

// Each daemon of the server restarted as a user's session restarts it. Whether the
// streams end or only their data stops (PipeWire's session manager), the missing
// device is reported and the sound comes back.
TEST(SoundRecovery, HearsAndPlaysAgainAfterEachDaemonRestarts) {
    const std::vector<std::string> daemons =
        OutputLines(std::string(MURMOVA_VIRTUAL_AUDIO) + " daemons '" + VirtualAudioDir() + "'");
    ASSERT_FALSE(daemons.empty());
    for (const std::string& daemon : daemons) {
        // wireplumber restarted while streams run (PipeWire 0.3.65, wireplumber
        // 0.4.13) links nothing until pipewire itself restarts, as a user would then.
        const std::string on =
            daemon == "wireplumber" ? VirtualAudio("restart", "pipewire") : "true";
        ExpectRecoveryFrom({daemon.c_str(), VirtualAudio("restart", daemon), on, true});
    }
}

TEST(SoundRecovery, HearsAndPlaysAgainAfterTheMicrophoneReturns) {
    ExpectRecoveryFrom({"microphone unplugged", "pactl unload-module module-remap-source",
                        "pactl load-module module-remap-source master=micfeed.monitor "
                        "source_name=mic >/dev/null",
                        false});
}

// The server ends the engine's own streams (as when their device fails).
TEST(SoundRecovery, HearsAndPlaysAgainAfterTheServerKilledItsStreams) {
    ExpectRecoveryFrom(
        {"streams killed", VirtualAudio("kill-streams", std::to_string(getpid())), "true", true});
}

// A frozen server moves no data: the device is reported missing until the server
// runs again.
TEST(SoundRecovery, ReportsTheDeviceMissingWhileTheServerIsFrozen) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    Params params;
    RecordingTarget target;
    CAudioEngine engine;
    ASSERT_TRUE(OpenOnDefaultDevices(engine, &target, params));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Shell(VirtualAudio("freeze")));
    const bool missing = WaitUntil(
        [&] {
            const std::vector<int> device = target.device.Snapshot();
            return !device.empty() && device.back() == 1;
        },
        10s);
    EXPECT_TRUE(Shell(VirtualAudio("thaw")));
    EXPECT_TRUE(missing);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> device = target.device.Snapshot();
            return device.size() >= 2 && device.back() == 0;
        },
        20s));
    engine.Close();
}

// Paused, the engine's input is corked on the server and stays so when the server restarts:
// the new stream comes back corked, and the input that moves no data is never reported
// missing (only the output is, while the server is away). Resumed, it records again.
TEST(SoundRecovery, StaysPausedThroughAServerRestart) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    Params params;
    params.repeat = 0;  // "1"
    RecordingTarget target;
    CAudioEngine engine;
    ASSERT_TRUE(OpenOnDefaultDevices(engine, &target, params));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(InputCorked(), std::optional<bool>(false));
    engine.SetPaused(true);
    EXPECT_TRUE(WaitUntil([] { return InputCorked() == std::optional<bool>(true); }, 5s));

    ASSERT_TRUE(Shell(VirtualAudio("stop")));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(Shell(VirtualAudio("start")));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> device = target.device.Snapshot();
            return device.size() >= 2 && device.back() == 0;
        },
        20s))
        << "the output came back";
    EXPECT_TRUE(WaitUntil([] { return InputCorked() == std::optional<bool>(true); }, 10s))
        << "the input came back corked";
    // Longer than the stall watch's two seconds: the corked input is not taken for missing.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(target.device.Snapshot(), (std::vector<int>{1, 0}));
    EXPECT_EQ(InputCorked(), std::optional<bool>(true));
    EXPECT_TRUE(target.Utterances().empty());

    engine.SetPaused(false);
    EXPECT_TRUE(WaitUntil([] { return InputCorked() == std::optional<bool>(false); }, 5s));
    const pid_t paplay =
        Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH});
    EXPECT_EQ(WaitFor(paplay), 0);
    EXPECT_TRUE(WaitUntil([&] { return target.Utterances().size() == 1u; }, 10s))
        << "heard again after resuming";
    engine.Close();
    EXPECT_EQ(target.device.Snapshot(), (std::vector<int>{1, 0}));
}

// A frozen server never holds up closing: the engine closes within seconds.
TEST(SoundRecovery, ClosesWithinSecondsWhileTheServerIsFrozen) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    Params params;
    RecordingTarget target;
    CAudioEngine engine;
    ASSERT_TRUE(OpenOnDefaultDevices(engine, &target, params));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Shell(VirtualAudio("freeze")));
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    engine.Close();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Shell(VirtualAudio("thaw")));
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(engine.IsOpen());
}

// ---- A loudspeaker that the microphone hears: a loop from the loudspeaker's
// monitor into the microphone's feed (scripts/virtual-audio echo), its latency
// and its volume (the coupling) set on the server.

struct EchoCase {
    int latencyMs;
    int couplingDb;
};

std::string EchoName(const EchoCase& c) {
    return std::to_string(c.couplingDb) + " dB, " + std::to_string(c.latencyMs) + " ms";
}

// "LATENCY_MS COUPLING_DB", or "off".
bool SetEcho(const std::string& setting) {
    return Shell(std::string(MURMOVA_VIRTUAL_AUDIO) + " echo '" + VirtualAudioDir() + "' " +
                 setting + " >/dev/null");
}

// What the loudspeaker played, for the closing notes: the plays' lengths in seconds.
std::string Played(const std::vector<std::pair<int64_t, int64_t>>& runs) {
    std::string text = std::to_string(runs.size()) + " plays:";
    for (const auto& r : runs) {
        char length[32];
        std::snprintf(length, sizeof length, " %.2f",
                      static_cast<double>(r.second - r.first) / kRate);
        text += length;
    }
    return text;
}

struct EchoRun {
    std::vector<UtteranceInfo> heard;
    std::vector<std::pair<int64_t, int64_t>> plays;
};

// The engine (five plays at speed 2) hears the test speech through the loop; with a
// voice, the speech is said again, as loud as before, while the second play sounds.
EchoRun RunWithEcho(const EchoCase& c, bool voice) {
    EchoRun run;
    const std::string recorded = VirtualAudioDir() + "/echo.wav";
    EXPECT_TRUE(SetEcho(std::to_string(c.latencyMs) + " " + std::to_string(c.couplingDb)))
        << EchoName(c);
    const pid_t parec = Spawn({"parec", "-d", "spk.monitor", "--latency-msec=20", "--format=s16le",
                               "--rate=44100", "--channels=1", "--file-format=wav", recorded});
    EXPECT_GT(parec, 0);
    Params params;
    params.repeat = 4;  // "5"
    params.speed = 2.0f;
    RecordingTarget target;
    CAudioEngine engine;
    if (OpenOnDefaultDevices(engine, &target, params)) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(
            WaitFor(Spawn({"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH})),
            0);
        int playbackBefore = 0;
        if (voice) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const std::vector<int> playback = target.playback.Snapshot();
                    return std::find(playback.begin(), playback.end(), 1) != playback.end();
                },
                10s));
            std::this_thread::sleep_for(1100ms);
            EXPECT_EQ(WaitFor(Spawn(
                          {"paplay", "-d", "micfeed", "--latency-msec=200", MURMOVA_TEST_SPEECH})),
                      0);
            playbackBefore = target.playback.count.load();
        }
        WaitForPlaybackToEnd(target, playbackBefore, 30s);
        engine.Close();
    } else {
        ADD_FAILURE() << "the engine did not open the default devices";
    }
    kill(parec, SIGTERM);
    WaitFor(parec);
    SetEcho("off");
    run.heard = target.Utterances();
    run.plays = SoundRuns(ReadWav(recorded), kRate / 5);
    return run;
}

// One phrase said: five whole plays and nothing else recorded, at couplings of 0 to
// -12 dB through a loop of 20 and of 250 ms.
TEST(SoundEcho, RecordsThePhraseAndNotItsPlays) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    const ReferencePlay reference = PlayOnSimulatedDevice(2.0f);
    ASSERT_GT(reference.phrase.phraseLength, 0);
    const EchoCase cases[] = {{20, 0}, {20, -6}, {20, -12}, {250, 0}, {250, -6}, {250, -12}};
    for (const EchoCase& c : cases) {
        const EchoRun run = RunWithEcho(c, false);
        std::printf("echo %s: heard %zu, %s\n", EchoName(c).c_str(), run.heard.size(),
                    Played(run.plays).c_str());
        ASSERT_FALSE(run.heard.empty()) << EchoName(c);
        EXPECT_EQ(run.heard.size(), 1u) << EchoName(c);
        EXPECT_EQ(run.plays.size(), 5u) << EchoName(c);
        // Each play whole: as long as on the simulated device, and half as much
        // longer or shorter as the phrase heard here is (speed 2).
        const double playLength =
            static_cast<double>(reference.sound.second - reference.sound.first) +
            (run.heard[0].phraseLength - reference.phrase.phraseLength) / 2.0;
        for (const auto& p : run.plays) {
            EXPECT_NEAR(static_cast<double>(p.second - p.first), playLength, kServerPeriodSlack)
                << EchoName(c);
        }
    }
}

// A voice 12 dB above the echo stops the plays: it is heard as a second phrase,
// whole, and played five times.
TEST(SoundEcho, AVoiceTwelveDecibelsAboveTheEchoInterrupts) {
    ASSERT_FALSE(VirtualAudioDir().empty()) << "run under scripts/with-virtual-audio";
    const ReferencePlay reference = PlayOnSimulatedDevice(2.0f);
    ASSERT_GT(reference.phrase.phraseLength, 0);
    const EchoCase c{20, -12};
    const EchoRun run = RunWithEcho(c, true);
    std::printf("voice over echo %s: heard %zu, %s\n", EchoName(c).c_str(), run.heard.size(),
                Played(run.plays).c_str());
    ASSERT_EQ(run.heard.size(), 2u);
    // A voice heard late is heard short: what it lacks against the simulated
    // device is how long after reaching the microphone it was detected.
    const UtteranceInfo& voice = run.heard[1];
    char detection[160];
    std::snprintf(detection, sizeof detection,
                  "detected %.0f ms late, with the echo's delay %s and coupling %.1f dB",
                  1000.0 * (reference.phrase.phraseLength - voice.phraseLength) / kRate,
                  voice.echoDelay < 0
                      ? "unknown"
                      : (std::to_string(1000 * voice.echoDelay / kRate) + " ms").c_str(),
                  20.0 * std::log10(voice.echoCoupling));
    SCOPED_TRACE(detection);
    std::printf("voice over echo %s: %s\n", EchoName(c).c_str(), detection);
    EXPECT_NEAR(voice.phraseLength, reference.phrase.phraseLength, kRate / 10);
    // The first phrase played fewer than five times, then the second five times.
    ASSERT_GE(run.plays.size(), 6u);
    ASSERT_LE(run.plays.size(), 9u);
    const int64_t playLength = reference.sound.second - reference.sound.first;
    for (size_t n = run.plays.size() - 5; n < run.plays.size(); ++n) {
        EXPECT_NEAR(static_cast<double>(run.plays[n].second - run.plays[n].first), playLength,
                    kServerPeriodSlack)
            << n;
    }
}

}  // namespace
}  // namespace murmova::test
