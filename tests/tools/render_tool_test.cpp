#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/parameter_table.h"
#include "engine/repeat_plan.h"
#include "engine/utterance_detector.h"
#include "tests/engine/engine_harness.h"

// murmova-render run as a user runs it: files in, files out, exit status.
namespace murmova::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string error;
    // The largest resident set of the tool and of whatever ran with it.
    long maxRssKb;
};

// A WAV header by hand, claiming dataBytes of data: format 1 is PCM, 3 float.
std::string WavHeader(int format, int channels, int bits, uint32_t dataBytes) {
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return out;
    };
    const int align = channels * bits / 8;
    return "RIFF" + le(dataBytes + 36, 4) + "WAVEfmt " + le(16, 4) + le(format, 2) +
           le(channels, 2) + le(kRate, 4) + le(kRate * align, 4) + le(align, 2) + le(bits, 2) +
           "data" + le(dataBytes, 4);
}

class RenderTool : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("murmova-render-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool through the shell, with before and after its command line.
    ToolRun Render(const std::string& arguments, const std::string& before = "",
                   const std::string& after = "") const {
        const std::string errors = Path("stderr.txt");
        const std::string command =
            before + std::string(MURMOVA_RENDER) + " " + arguments + " 2>'" + errors + "'" + after;
        const pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str(), usage.ru_maxrss};
    }

    std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }

    std::string ReadText(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    // A 32-bit float mono WAV.
    void WriteFloatWav(const std::string& name, const std::vector<float>& samples) const {
        std::string data(samples.size() * sizeof(float), '\0');
        std::memcpy(data.data(), samples.data(), data.size());
        WriteText(name, WavHeader(3, 1, 32, static_cast<uint32_t>(data.size())) + data);
    }

    void WriteWav(const std::string& name, const std::vector<int16_t>& samples, int rate = kRate,
                  int channels = 1) const {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
        sf_close(file);
    }

    nlohmann::json ReadJson(const std::string& name) const {
        std::ifstream in(Path(name));
        return nlohmann::json::parse(in);
    }

  private:
    fs::path dir_;
};

// The scenario of the trainer's defaults (five plays at speed 2 with 0.3 s
// between them): one utterance, checked sample by sample against the stretcher
// fed with the phrase, and the report against the output.
TEST_F(RenderTool, RendersTheDefaultScenarioSampleExactly) {
    const std::vector<int16_t> input = Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples();
    WriteWav("in.wav", input);
    const ToolRun run = Render("--json '" + Path("report.json") + "' '" + Path("in.wav") + "' '" +
                               Path("out.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.error, "");

    const nlohmann::json report = ReadJson("report.json");
    EXPECT_EQ(report["sample_rate"], kRate);
    ASSERT_EQ(report["utterances"].size(), 1u);
    const nlohmann::json& u = report["utterances"][0];
    const int64_t detected = u["detected_frame"];
    const int64_t end = u["end_frame"];
    const int64_t start = u["phrase_start"];
    const int length = u["phrase_length"];
    EXPECT_GT(detected, kRate + static_cast<int>(0.3 * kRate));  // after the silences
    EXPECT_EQ(start, detected - kBlock);
    EXPECT_EQ(start + length, end);

    const UtteranceInfo info{detected, end, start, length};
    const float speed = kParameters.speed.defaultValue;
    const float interval = kParameters.interval.defaultValue;
    const float gain = static_cast<float>(kParameters.volume.defaultValue) / 100.0f;
    const int plays = RepeatPlays(kParameters.repeat.defaultValue);
    std::vector<int16_t> expected = ExpectedLoudspeaker(input, info, speed, gain, plays, interval);
    const int64_t endBlock = EndBlock(info, interval);
    const int64_t played = static_cast<int64_t>(expected.size()) - FirstPlayFrame(info, interval);
    const int64_t playBlocks = played / kBlock + 1;
    // The render runs on until the refill after the last play, and the two
    // blocks the device still held then.
    const int64_t lastBlock =
        std::max<int64_t>(endBlock + playBlocks, (static_cast<int64_t>(input.size()) - 1) / kBlock);
    expected.resize((lastBlock + 3) * kBlock, 0);

    const std::vector<int16_t> output = ReadWav(Path("out.wav"));
    ASSERT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);

    EXPECT_EQ(report["recording"], nlohmann::json::parse("[[" + std::to_string(detected / kBlock) +
                                                         "," + std::to_string(endBlock) + "]]"));
    EXPECT_EQ(report["playback"],
              nlohmann::json::parse("[[" + std::to_string(endBlock) + "," +
                                    std::to_string(endBlock + playBlocks) + "]]"));
}

// A room louder than the continue level: a recording cut at 60 s and the next ending with
// the noise. The engine's word on the room is no playback block: each play starts in the
// block its recording ended in.
TEST_F(RenderTool, ARecordingCutAtTheCapLeavesThePlaybackInStep) {
    const float continueLevel =
        UtteranceDetector::StartLevel(kParameters.threshold.defaultValue) / 2;
    const std::vector<int16_t> input =
        Signal().Noise(62 * kRate, 4.0 * continueLevel).Quiet(3 * kRate).Samples();
    WriteWav("in.wav", input);
    const ToolRun run = Render("--json '" + Path("report.json") + "' '" + Path("in.wav") + "' '" +
                               Path("out.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.error;
    const nlohmann::json report = ReadJson("report.json");
    ASSERT_EQ(report["utterances"].size(), 2u);
    // The first ends in the block of its 60 s, the second after the interval's quiet.
    const nlohmann::json& cut = report["utterances"][0];
    const nlohmann::json& u = report["utterances"][1];
    const std::vector<int64_t> ends = {
        (static_cast<int64_t>(cut["detected_frame"]) + CAudioEngine::kCapacity) / kBlock,
        EndBlock(UtteranceInfo{u["detected_frame"], u["end_frame"], u["phrase_start"],
                               u["phrase_length"]},
                 kParameters.interval.defaultValue)};
    std::vector<int64_t> starts;
    for (const nlohmann::json& span : report["playback"])
        starts.push_back(span[0]);
    EXPECT_EQ(starts, ends);
}

// A stereo file at 22050 Hz is mixed to mono and converted: the engine hears
// the same utterance as in the original at 44100 Hz.
TEST_F(RenderTool, MixesAndConvertsOtherFormats) {
    const std::vector<int16_t> speech = LoadSpeech();
    std::vector<int16_t> stereo;
    for (size_t i = 0; i + 1 < speech.size(); i += 2) {
        stereo.push_back(speech[i]);
        stereo.push_back(speech[i]);
    }
    WriteWav("stereo.wav", stereo, kRate / 2, 2);
    WriteWav("mono.wav", speech);
    for (const std::string name : {"stereo", "mono"}) {
        const ToolRun run = Render("--repeat 1 --json '" + Path(name + ".json") + "' '" +
                                   Path(name + ".wav") + "' '" + Path(name + "-out.wav") + "'");
        ASSERT_EQ(run.status, 0) << run.error;
    }
    const nlohmann::json converted = ReadJson("stereo.json");
    const nlohmann::json original = ReadJson("mono.json");
    ASSERT_EQ(converted["utterances"].size(), 1u);
    ASSERT_EQ(original["utterances"].size(), 1u);
    const int convertedLength = converted["utterances"][0]["phrase_length"];
    const int originalLength = original["utterances"][0]["phrase_length"];
    EXPECT_NEAR(convertedLength, originalLength, kRate / 20);
    EXPECT_EQ(converted["playback"].size(), 1u);
    const std::vector<int16_t> output = ReadWav(Path("stereo-out.wav"));
    EXPECT_GE(output.size(), speech.size());
}

// Every bad input or option ends with one line on stderr, a non-zero status and
// no output file, neither the sound nor the report.
TEST_F(RenderTool, RejectsBadInputWithOneLineAndNoOutput) {
    WriteWav("good.wav", Signal().Quiet(kRate).Samples());
    WriteWav("empty.wav", {});
    std::ofstream(Path("text.wav")) << "not audio\n";
    const std::string good = "'" + Path("good.wav") + "' ";
    const std::string out = "'" + Path("out.wav") + "'";
    const struct {
        std::string arguments;
        std::string mentions;
    } cases[] = {
        {"'" + Path("missing.wav") + "' " + out, "missing.wav"},
        {"'" + Path("empty.wav") + "' " + out, "no audio"},
        {"'" + Path("text.wav") + "' " + out, "text.wav"},
        {"--speed 0.5 " + good + out, "1.0"},
        {"--speed nan " + good + out, "not a number"},
        {"--speed x " + good + out, "not a number"},
        {"--speed '2 ' " + good + out, "not a number"},
        {"--speed ' 2' " + good + out, "not a number"},
        {"--speed 6.5 " + good + out, "6.0"},
        {"--threshold 2.5 " + good + out, "not a whole number"},
        {"--volume x " + good + out, "not a whole number"},
        {"--interval 3 " + good + out, "2.0"},
        {"--interval nan " + good + out, "not a number"},
        {"--repeat 11 " + good + out, "--repeat"},
        {"--threshold -1 " + good + out, "50"},
        {"--volume 201 " + good + out, "200"},
        {good, "OUTPUT"},
        {good + "'" + Path("no/such/folder/out.wav") + "'", "out.wav"},
        // The report is not left behind when the sound file cannot be written.
        {"--json '" + Path("report.json") + "' " + good + "'" + Path("no/such/folder/out.wav") +
             "'",
         "out.wav"},
        // Neither is the sound file left when the report cannot be written.
        {"--json " + Quoted("folder") + " " + good + out, "folder"},
        {"--json " + Quoted("no/such/folder/report.json") + " " + good + out,
         "No such file or directory"},
        {"--json /dev/full " + good + out, "No space left on device"},
        // Nothing is written over the input, and the two outputs are distinct.
        {good + Quoted("good.wav"), "same file as INPUT"},
        {good + "'" + Path("folder") + "/../good.wav'", "same file as INPUT"},
        {"--json " + Quoted("good.wav") + " " + good + out, "same file as INPUT"},
        {"--json " + Quoted("out.wav") + " " + good + out, "same file as OUTPUT"},
        {"--json '" + Path("folder") + "/../out.wav' " + good + out, "same file as OUTPUT"},
        {"--json " + Quoted("report.json") + " " + good + Quoted("report.json"),
         "same file as OUTPUT"},
        {good + Quoted("link-to-input.wav"), "same file as INPUT"},
        // A link to a file, or to nothing, is neither followed nor replaced.
        {good + Quoted("link.wav"), "symbolic link"},
        {good + Quoted("dangling.wav"), "symbolic link"},
        {good + "/dev/full", "No space left on device"},
    };
    fs::create_directory(Path("folder"));
    WriteText("kept.txt", "kept\n");
    fs::create_symlink(Path("kept.txt"), Path("link.wav"));
    fs::create_symlink(Path("nothing.txt"), Path("dangling.wav"));
    fs::create_symlink(Path("good.wav"), Path("link-to-input.wav"));
    const std::string goodBefore = ReadText("good.wav");
    for (const auto& c : cases) {
        const ToolRun run = Render(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
        EXPECT_EQ(run.error.rfind("murmova-render: ", 0), 0u) << run.error;
        EXPECT_NE(run.error.find(c.mentions), std::string::npos) << run.error;
        EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.arguments;
        EXPECT_FALSE(fs::exists(Path("report.json"))) << c.arguments;
        for (const auto& entry : fs::directory_iterator(Path(""))) {
            EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
        }
        EXPECT_FALSE(fs::exists(Path("folder/report.json"))) << c.arguments;
        EXPECT_TRUE(fs::is_directory(Path("folder"))) << c.arguments;
        EXPECT_EQ(ReadText("good.wav"), goodBefore) << c.arguments;
        EXPECT_EQ(ReadText("kept.txt"), "kept\n") << c.arguments;
        EXPECT_TRUE(fs::is_symlink(Path("link.wav"))) << c.arguments;
        EXPECT_TRUE(fs::is_symlink(Path("dangling.wav"))) << c.arguments;
        EXPECT_FALSE(fs::exists(Path("nothing.txt"))) << c.arguments;
        EXPECT_TRUE(fs::is_character_file("/dev/full")) << c.arguments;
    }
}

// A write that fails midway (here the file size limit) ends the render with its
// cause, and leaves neither file nor a temporary one.
TEST_F(RenderTool, ReportsAFailedWriteAndLeavesNothing) {
    WriteWav("in.wav", Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples());
    const ToolRun run =
        Render("--json " + Quoted("report.json") + " " + Quoted("in.wav") + " " + Quoted("out.wav"),
               "ulimit -f 100; ");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error.rfind("murmova-render: cannot write '" + Path("out.wav") + "'", 0), 0u)
        << run.error;
    EXPECT_NE(run.error.find("File too large"), std::string::npos) << run.error;
    EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Path(""))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.wav", "stderr.txt"}));
}

// What exists at OUTPUT or at the report's path and is not a regular file (a
// device, a FIFO, a pipe behind /dev/stdout) is written straight through and
// stays what it was; the content is the same as in a regular file.
TEST_F(RenderTool, WritesDevicesAndFifosStraightThrough) {
    WriteWav("in.wav", Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples());
    const std::string input = Quoted("in.wav") + " ";
    ASSERT_EQ(Render("--repeat 1 --json " + Quoted("report.json") + " " + input + Quoted("out.wav"))
                  .status,
              0);
    const std::string wav = ReadText("out.wav");
    const std::string report = ReadText("report.json");
    ASSERT_GT(wav.size(), 44u);

    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const struct {
        std::string before;
        std::string arguments;
        std::string after;
        std::string expected;  // what arrives in got.bin
    } cases[] = {
        {"", input + "/dev/null", "", ""},
        {"", "--json /dev/null " + input + "/dev/stdout", " | cat >" + Quoted("got.bin"), wav},
        {"", input + "/dev/stdout", " | cat >" + Quoted("got.bin"), wav},
        {"", "--json /dev/stdout " + input + "/dev/null", " | cat >" + Quoted("got.bin"), report},
        // The reader gives up after a while if the FIFO is never written.
        {"(", input + Quoted("fifo"),
         ") & timeout 60 cat " + Quoted("fifo") + " >" + Quoted("got.bin") + "; wait", wav},
        {"(", "--json " + Quoted("fifo") + " " + input + "/dev/null",
         ") & timeout 60 cat " + Quoted("fifo") + " >" + Quoted("got.bin") + "; wait", report},
    };
    for (const auto& c : cases) {
        fs::remove(Path("got.bin"));
        const ToolRun run = Render("--repeat 1 " + c.arguments, c.before, c.after);
        EXPECT_EQ(run.status, 0) << c.arguments << run.error;
        EXPECT_EQ(run.error, "") << c.arguments;
        if (!c.expected.empty()) {
            EXPECT_TRUE(ReadText("got.bin") == c.expected) << c.arguments;
        }
        EXPECT_TRUE(fs::is_fifo(Path("fifo"))) << c.arguments;
        EXPECT_TRUE(fs::is_character_file("/dev/null")) << c.arguments;
        for (const auto& entry : fs::directory_iterator(Path(""))) {
            EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}

// A new file gets the mode a plain creation would give it under the umask.
TEST_F(RenderTool, CreatesFilesWithTheModeTheUmaskGives) {
    WriteWav("in.wav", Signal().Quiet(kRate).Samples());
    for (const int umask : {027, 002}) {
        fs::remove(Path("out.wav"));
        fs::remove(Path("report.json"));
        const ToolRun run = Render(
            "--json " + Quoted("report.json") + " " + Quoted("in.wav") + " " + Quoted("out.wav"),
            "umask 0" + std::to_string(umask / 8) + std::to_string(umask % 8) + "; ");
        ASSERT_EQ(run.status, 0) << run.error;
        for (const std::string name : {"out.wav", "report.json"}) {
            struct stat status {};
            ASSERT_EQ(stat(Path(name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0666u & ~static_cast<unsigned>(umask)) << name;
        }
    }
}

// Links planted in the output's folder under the names a predictable
// temporary file would take (the next process ids) are never followed: the
// file they point to stays as it was, and OUTPUT is a regular file.
TEST_F(RenderTool, FollowsNoLinkPlantedBesideTheOutput) {
    WriteWav("in.wav", Signal().Quiet(kRate).Samples());
    WriteText("victim.txt", "precious\n");
    int64_t lastPid = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid;
    ASSERT_GT(lastPid, 0);
    for (int64_t pid = lastPid + 1; pid <= lastPid + 300; ++pid) {
        for (const std::string name : {"out.wav", "report.json"}) {
            fs::create_symlink(Path("victim.txt"), Path(name + ".tmp-" + std::to_string(pid)));
        }
    }
    const ToolRun run = Render("--json " + Quoted("report.json") + " " + Quoted("in.wav") + " " +
                               Quoted("out.wav"));
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(ReadText("victim.txt"), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("out.wav"))));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("report.json"))));
}

// Float input: NaN is silence (nothing is heard, nothing played), infinities
// are full scale of their own sign.
TEST_F(RenderTool, ReadsNanAsSilenceAndInfinityAsFullScale) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> nan(5 * kRate, 0.0f);
    std::fill(nan.begin() + kRate, nan.begin() + 4 * kRate,
              std::numeric_limits<float>::quiet_NaN());
    WriteFloatWav("nan.wav", nan);
    // A 441 Hz square wave of infinities.
    std::vector<float> square(4 * kRate, 0.0f);
    for (int i = 0; i < kRate; ++i) {
        square[kRate + i] = (i / 50) % 2 == 0 ? inf : -inf;
    }
    WriteFloatWav("inf.wav", square);
    for (const std::string name : {"nan", "inf"}) {
        const ToolRun run = Render("--speed 1 --repeat 1 --json " + Quoted(name + ".json") + " " +
                                   Quoted(name + ".wav") + " " + Quoted(name + "-out.wav"));
        ASSERT_EQ(run.status, 0) << run.error;
    }
    EXPECT_EQ(ReadJson("nan.json")["utterances"].size(), 0u);
    const std::vector<int16_t> silent = ReadWav(Path("nan-out.wav"));
    EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), static_cast<long>(silent.size()));

    EXPECT_EQ(ReadJson("inf.json")["utterances"].size(), 1u);
    const std::vector<int16_t> loud = ReadWav(Path("inf-out.wav"));
    ASSERT_FALSE(loud.empty());
    EXPECT_GE(*std::max_element(loud.begin(), loud.end()), 30000);
    EXPECT_LE(*std::min_element(loud.begin(), loud.end()), -30000);
}

// Memory does not follow the input's length or what its header claims: a WAV
// header claiming 2 GB read from a pipe, a FLAC file claiming 2^28 frames, and
// ten minutes of stereo float each take at most 200 MB.
TEST_F(RenderTool, NeedsBoundedMemoryWhateverTheInput) {
    const std::vector<int16_t> speech = Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples();
    std::string pcm(speech.size() * 2, '\0');
    std::memcpy(pcm.data(), speech.data(), pcm.size());
    WriteText("claims.wav", WavHeader(1, 1, 16, 0x7ffff000u) + pcm);

    WriteWav("short.wav", speech);
    {
        SF_INFO info{};
        SNDFILE* in = sf_open(Path("short.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        SF_INFO flacInfo{};
        flacInfo.samplerate = kRate;
        flacInfo.channels = 1;
        flacInfo.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(Path("claims.flac").c_str(), SFM_WRITE, &flacInfo);
        ASSERT_NE(out, nullptr);
        std::vector<int16_t> samples(info.frames);
        sf_readf_short(in, samples.data(), info.frames);
        sf_writef_short(out, samples.data(), info.frames);
        sf_close(out);
        sf_close(in);
    }
    // STREAMINFO's 36-bit frame count: the low nibble of byte 21 and bytes 22 to 25.
    std::string flac = ReadText("claims.flac");
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    flac[21] = static_cast<char>(flac[21] & 0xf0);
    flac.replace(22, 4, std::string("\x10\0\0\0", 4));
    WriteText("claims.flac", flac);

    // Ten minutes of silence in a sparse file.
    const uint32_t longBytes = 600u * kRate * 2 * 4;
    WriteText("long.wav", WavHeader(3, 2, 32, longBytes));
    fs::resize_file(Path("long.wav"), 44 + longBytes);

    const struct {
        std::string before;
        std::string input;
    } cases[] = {
        {"cat " + Quoted("claims.wav") + " | ", "/dev/stdin"},
        {"", Quoted("claims.flac")},
        {"", Quoted("long.wav")},
    };
    for (const auto& c : cases) {
        const ToolRun run = Render(
            "--json " + Quoted("report.json") + " " + c.input + " " + Quoted("out.wav"), c.before);
        EXPECT_EQ(run.status, 0) << c.input << run.error;
        EXPECT_LE(run.maxRssKb, 200 * 1024) << c.input;
        EXPECT_EQ(ReadJson("report.json")["utterances"].size(),
                  c.input == Quoted("long.wav") ? 0u : 1u)
            << c.input;
    }
    EXPECT_EQ(ReadWav(Path("out.wav")).size() / kBlock, 600u * kRate / kBlock + 2);
}

// The frames at which the detector alone, with nothing played, finds the
// utterances of input at the threshold setting and the default interval.
std::vector<int64_t> Detections(const std::vector<int16_t>& input, int threshold) {
    UtteranceDetector detector;
    EXPECT_TRUE(detector.Allocate(kRate));
    detector.ResetState();
    std::vector<int64_t> frames;
    for (size_t first = 0; first + kBlock <= input.size(); first += kBlock) {
        const UtteranceDetector::BlockResult block = detector.Process(
            input.data() + first, kBlock, 1, UtteranceDetector::StartLevel(threshold),
            UtteranceDetector::EndSilence(kRate, kParameters.interval.defaultValue),
            CAudioEngine::kCapacity);
        if (block.detectedAt >= 0) {
            frames.push_back(static_cast<int64_t>(first) + block.detectedAt);
        }
    }
    return frames;
}

// A microphone that hears the loudspeaker in a small room (--echo): the trainer
// records what is said to it, never its own playback. Each render finds the
// utterances the detector finds in the input alone, each within 30 ms (without
// the echo at the same frames), and one phrase plays five times; a phrase
// spoken over the repetitions is heard as soon as in silence.
TEST_F(RenderTool, RecordsTheSpeakerAndNotItsOwnEcho) {
    const std::vector<int16_t> phrase = Signal().Constant(kRate, 0).Append(LoadSpeech()).Samples();
    const std::vector<int16_t> over = Signal()
                                          .Append(phrase)
                                          .Constant(5 * kRate / 2, 0)
                                          .Append(ReadWav(MURMOVA_TEST_ANSWER))
                                          .Constant(kRate, 0)
                                          .Samples();
    WriteWav("phrase.wav", phrase);
    WriteWav("over.wav", over);
    const struct {
        const std::vector<int16_t>& samples;
        std::string input;
        int threshold;
        std::string echo;
        size_t plays;  // 0: not counted
    } cases[] = {
        {phrase, "phrase.wav", 25, "--echo 0:20", 5},
        {phrase, "phrase.wav", 50, "--echo -12:20", 5},
        {phrase, "phrase.wav", 50, "--echo=-12:20", 5},
        {over, "over.wav", 25, "--echo -12:50", 0},
    };
    for (const auto& c : cases) {
        const std::vector<int64_t> spoken = Detections(c.samples, c.threshold);
        ASSERT_EQ(spoken.size(), c.plays != 0 ? 1u : 2u) << c.input;
        const std::string files = Quoted(c.input) + " " + Quoted("out.wav");
        const std::string threshold = "--threshold " + std::to_string(c.threshold);
        for (const std::string& echo : {std::string(), c.echo}) {
            const ToolRun run =
                Render(threshold + " " + echo + " --json " + Quoted("report.json") + " " + files);
            ASSERT_EQ(run.status, 0) << run.error;
            const nlohmann::json heard = ReadJson("report.json")["utterances"];
            EXPECT_EQ(heard.size(), spoken.size()) << threshold << " " << echo;
            for (size_t i = 0; i < std::min(heard.size(), spoken.size()); ++i) {
                const int64_t detected = heard[i]["detected_frame"];
                EXPECT_NEAR(detected, spoken[i], echo.empty() ? 0 : 0.03 * kRate)
                    << threshold << " " << echo << ", utterance " << i;
            }
            if (c.plays != 0) {
                // Plays are apart by the 0.3 s pause; within one the stretcher's
                // output is never silent for a third of that.
                EXPECT_EQ(SoundRuns(ReadWav(Path("out.wav")), kRate / 10).size(), c.plays)
                    << threshold << " " << echo;
            }
        }
    }
}

// The drill the tool should make of input from a drill report: each phrase's
// plays as the stretcher makes them (at each play's speed), the pause between
// them, and the gap; and the report's spans of sound and gaps in it.
struct ExpectedDrill {
    std::vector<int16_t> output;
    nlohmann::json plays = nlohmann::json::array();
    nlohmann::json gaps = nlohmann::json::array();
};

ExpectedDrill DrillOf(const std::vector<int16_t>& input, const nlohmann::json& phrases, int repeat,
                      float speed, float interval, float gapSeconds) {
    ExpectedDrill drill;
    for (const nlohmann::json& phrase : phrases) {
        const int64_t start = phrase["input"][0];
        const int64_t end = phrase["input"][1];
        nlohmann::json plays = nlohmann::json::array();
        int64_t lastSound = 0;
        for (int n = 0; n < RepeatPlays(repeat); ++n) {
            if (n > 0) {
                drill.output.insert(drill.output.end(),
                                    UtteranceDetector::EndSilence(kRate, interval), 0);
            }
            const std::vector<int16_t> play = ExpectedPlay(
                input, start, static_cast<int>(end - start), RepeatSpeed(repeat, speed, n), 1.0f);
            const auto first =
                std::find_if(play.begin(), play.end(), [](int16_t v) { return v != 0; });
            const auto last =
                std::find_if(play.rbegin(), play.rend(), [](int16_t v) { return v != 0; });
            const int64_t at = static_cast<int64_t>(drill.output.size());
            plays.push_back({at + (first - play.begin()), at + (play.rend() - last)});
            lastSound = at + (play.rend() - last);
            drill.output.insert(drill.output.end(), play.begin(), play.end());
        }
        drill.plays.push_back(plays);
        // The block the last play ends in is played out whole.
        drill.output.resize((drill.output.size() + kBlock - 1) / kBlock * kBlock, 0);
        const int64_t gap = gapSeconds >= 0 ? std::lround(gapSeconds * kRate) : end - start;
        const int64_t gapEnd = std::max<int64_t>(lastSound + gap, drill.output.size());
        drill.gaps.push_back({lastSound, gapEnd});
        drill.output.resize(gapEnd, 0);
    }
    return drill;
}

// A recording of three sentences 0.4 s apart, split at an interval of 0.1 s:
// each sentence becomes one phrase, whole and in order, played --repeat times
// (faster each time for S and X) exactly as the stretcher plays it, with the
// pause between the plays, then the learner's gap, as long as the phrase or as
// --gap says; the report says where each phrase was in the input and where its
// plays and gap are in the output.
TEST_F(RenderTool, DrillsEachSentenceWholeInOrderWithGaps) {
    const std::vector<int16_t> input = ReadWav(MURMOVA_TEST_SENTENCES);
    // The sentences, apart by far more than the interval.
    const std::vector<std::pair<int64_t, int64_t>> sentences = SoundRuns(input, kRate / 4);
    ASSERT_EQ(sentences.size(), 3u);
    const struct {
        std::string repeat;
        float speed;
        float gap;  // negative: the default
    } cases[] = {
        {"3", 2.0f, -1.0f},
        {"1", 1.0f, 0.0f},
        {"S", 1.5f, -1.0f},
        {"X", 2.0f, 0.5f},
    };
    for (const auto& c : cases) {
        const std::string gap = c.gap >= 0 ? "--gap " + std::to_string(c.gap) + " " : "";
        const std::string options = "--drill --interval 0.1 --repeat " + c.repeat + " --speed " +
                                    std::to_string(c.speed) + " " + gap;
        const ToolRun run = Render(options + "--json " + Quoted("report.json") + " '" +
                                   MURMOVA_TEST_SENTENCES + "' " + Quoted("out.wav"));
        ASSERT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(run.error, "");
        const nlohmann::json report = ReadJson("report.json");
        EXPECT_EQ(report["sample_rate"], kRate);
        const nlohmann::json& phrases = report["phrases"];
        ASSERT_EQ(phrases.size(), sentences.size()) << options;
        for (size_t i = 0; i < sentences.size(); ++i) {
            const int64_t start = phrases[i]["input"][0];
            const int64_t end = phrases[i]["input"][1];
            EXPECT_LE(start, sentences[i].first) << options << " phrase " << i;
            EXPECT_GE(end, sentences[i].second) << options << " phrase " << i;
            if (i > 0) {
                EXPECT_GE(start, static_cast<int64_t>(phrases[i - 1]["input"][1]));
            }
        }
        const int repeat = RepeatIndex(c.repeat);
        const std::vector<int16_t> output = ReadWav(Path("out.wav"));
        if (RepeatSpeed(repeat, 1.0f, 1) != 1.0f) {
            // The speed is read once a block, so a play that starts inside one
            // begins at the speed before it: each play lasts as long as its speed
            // says, give or take a block's share.
            for (const nlohmann::json& phrase : phrases) {
                ASSERT_EQ(phrase["plays"].size(), static_cast<size_t>(RepeatPlays(repeat)));
                const auto length = [&](int n) {
                    return static_cast<double>(phrase["plays"][n][1]) -
                           static_cast<double>(phrase["plays"][n][0]);
                };
                for (int n = 1; n < RepeatPlays(repeat); ++n) {
                    EXPECT_NEAR(length(n) / length(0),
                                RepeatSpeed(repeat, c.speed, 0) / RepeatSpeed(repeat, c.speed, n),
                                0.05)
                        << options << phrase;
                }
                const int64_t spoken = static_cast<int64_t>(phrase["input"][1]) -
                                       static_cast<int64_t>(phrase["input"][0]);
                EXPECT_EQ(
                    static_cast<int64_t>(phrase["gap"][1]) - static_cast<int64_t>(phrase["gap"][0]),
                    c.gap >= 0 ? std::lround(c.gap * kRate) : spoken)
                    << options << phrase;
            }
            continue;
        }
        const ExpectedDrill expected = DrillOf(input, phrases, repeat, c.speed, 0.1f, c.gap);
        ASSERT_EQ(output.size(), expected.output.size()) << options;
        EXPECT_TRUE(output == expected.output) << options;
        for (size_t i = 0; i < phrases.size(); ++i) {
            EXPECT_EQ(phrases[i]["plays"], expected.plays[i]) << options << " phrase " << i;
            EXPECT_EQ(phrases[i]["gap"], expected.gaps[i]) << options << " phrase " << i;
        }
    }
}

// A sentence longer than the engine's longest utterance (60 s) is not cut off
// and lost: the input waits before it, so that the engine ends the phrase in
// quiet, and goes on where it stopped, as the next phrase. Every frame of the
// sound is in exactly one phrase, and each phrase plays whole.
TEST_F(RenderTool, DrillSplitsASentenceLongerThanTheEngineTakes) {
    const int seconds = 65;
    std::vector<int16_t> samples(kRate / 2, 0);
    for (int i = 0; i < seconds * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples.push_back(static_cast<int16_t>(8000.0 * (0.8 + 0.2 * std::sin(2 * M_PI * 3 * t)) *
                                               std::sin(2 * M_PI * 300 * t)));
    }
    samples.resize(samples.size() + kRate / 2, 0);
    WriteWav("long.wav", samples);
    const ToolRun run = Render("--drill --repeat 2 --json " + Quoted("report.json") + " " +
                               Quoted("long.wav") + " " + Quoted("out.wav"));
    ASSERT_EQ(run.status, 0) << run.error;
    const nlohmann::json phrases = ReadJson("report.json")["phrases"];
    ASSERT_EQ(phrases.size(), 2u);
    EXPECT_LE(phrases[0]["input"][0], kRate / 2);
    EXPECT_EQ(phrases[1]["input"][0], phrases[0]["input"][1]);
    EXPECT_GE(phrases[1]["input"][1], static_cast<int64_t>(samples.size()) - kRate / 2);
    // At speed 2 each play lasts half as long as the sound it holds, and the
    // stretcher's tails add a little: together they hold all of it (a block
    // lost would take 50 ms from each play).
    double played = 0;
    for (const nlohmann::json& phrase : phrases) {
        EXPECT_LT(
            static_cast<int64_t>(phrase["input"][1]) - static_cast<int64_t>(phrase["input"][0]),
            CAudioEngine::kCapacity);
        ASSERT_EQ(phrase["plays"].size(), 2u);
        for (const nlohmann::json& play : phrase["plays"]) {
            played += static_cast<double>(play[1]) - static_cast<double>(play[0]);
        }
    }
    EXPECT_GE(played, seconds * kRate - kRate / 100);
    EXPECT_LE(played, seconds * kRate + kRate / 5);
}

// The output's format follows its name: FLAC is the same samples as WAV, Ogg
// Vorbis and MP3 hold the same length; MP3 and FLAC inputs give the same drill.
TEST_F(RenderTool, DrillsFromAndToFlacAndMp3) {
    const std::string sentences = std::string("'") + MURMOVA_TEST_SENTENCES + "' ";
    const std::string options = "--drill --interval 0.1 --repeat 2 ";
    ASSERT_EQ(Render(options + "--json " + Quoted("wav.json") + " " + sentences + Quoted("out.wav"))
                  .status,
              0);
    const std::vector<int16_t> wav = ReadWav(Path("out.wav"));
    const struct {
        std::string name;
        int format;
    } outputs[] = {
        {"out.flac", SF_FORMAT_FLAC},
        {"out.ogg", SF_FORMAT_OGG},
        {"out.mp3", SF_FORMAT_MPEG},
        {"OUT.FLAC", SF_FORMAT_FLAC},
    };
    for (const auto& o : outputs) {
        const ToolRun run = Render(options + sentences + Quoted(o.name));
        ASSERT_EQ(run.status, 0) << o.name << run.error;
        SF_INFO info{};
        SNDFILE* file = sf_open(Path(o.name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << o.name;
        sf_close(file);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, o.format) << o.name;
        EXPECT_EQ(info.samplerate, kRate) << o.name;
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(wav.size())) << o.name;
    }
    EXPECT_TRUE(ReadWav(Path("out.flac")) == wav);

    // The sentences as MP3 and FLAC, for input.
    const std::vector<int16_t> input = ReadWav(MURMOVA_TEST_SENTENCES);
    for (const auto& [name, format] :
         {std::pair<std::string, int>{"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
          {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = format;
        SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << name;
        sf_writef_short(file, input.data(), static_cast<sf_count_t>(input.size()));
        sf_close(file);
        const ToolRun run = Render(options + "--json " + Quoted(name + ".json") + " " +
                                   Quoted(name) + " " + Quoted(name + ".wav"));
        ASSERT_EQ(run.status, 0) << name << run.error;
    }
    const nlohmann::json original = ReadJson("wav.json")["phrases"];
    EXPECT_EQ(ReadJson("in.flac.json")["phrases"], original);
    const nlohmann::json decoded = ReadJson("in.mp3.json")["phrases"];
    ASSERT_EQ(decoded.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        for (int edge : {0, 1}) {
            EXPECT_NEAR(decoded[i]["input"][edge], original[i]["input"][edge], kRate / 50)
                << "phrase " << i;
        }
    }
}

// Options a drill cannot take, and an output name of no known format, end with
// one line, a non-zero status and no output.
TEST_F(RenderTool, RefusesWhatMakesNoDrill) {
    const std::string sentences = std::string("'") + MURMOVA_TEST_SENTENCES + "' ";
    const struct {
        std::string arguments;
        std::string mentions;
    } cases[] = {
        {"--drill --repeat inf " + sentences + Quoted("out.wav"), "no drill"},
        {"--drill --repeat ∞ " + sentences + Quoted("out.wav"), "no drill"},
        {"--drill --echo 0 " + sentences + Quoted("out.wav"), "--echo"},
        {"--gap 1 " + sentences + Quoted("out.wav"), "--drill"},
        {"--drill --gap -1 " + sentences + Quoted("out.wav"), "--gap"},
        {"--drill " + sentences + Quoted("out.xyz"), "unknown format '.xyz'"},
        {sentences + Quoted("out.txt"), "unknown format '.txt'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Render(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1) << run.error;
        EXPECT_NE(run.error.find(c.mentions), std::string::npos) << run.error;
        for (const auto& entry : fs::directory_iterator(Path(""))) {
            EXPECT_EQ(entry.path().filename(), "stderr.txt") << c.arguments;
        }
    }
}

// The progress line is drawn on a terminal (here a pseudo-terminal) and taken
// away at the end; in a file, as in a pipe or a test log, there is none.
TEST_F(RenderTool, ShowsProgressOnlyOnATerminal) {
    const std::string arguments =
        std::string("--drill '") + MURMOVA_TEST_SENTENCES + "' " + Quoted("out.wav");
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", (std::string(MURMOVA_RENDER) + " " + arguments).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    char buffer[256];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_EQ(shown.rfind("\rmurmova-render: ", 0), 0u) << shown;
    EXPECT_NE(shown.find("% of the input\033[K"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;

    const ToolRun run = Render(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.error, "");
}

}  // namespace
}  // namespace murmova::test
