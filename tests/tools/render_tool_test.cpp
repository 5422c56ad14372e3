#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/engine_harness.h"

// murmova-render run as a user runs it: files in, files out, exit status.
namespace murmova::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string error;
};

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

    ToolRun Render(const std::string& arguments) const {
        const std::string errors = Path("stderr.txt");
        const std::string command =
            std::string(MURMOVA_RENDER) + " " + arguments + " 2>'" + errors + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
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

// The scenario of the trainer's defaults: one utterance, five plays at speed 2
// with 0.3 s between them, checked sample by sample against the stretcher fed
// with the phrase, and the report against the output.
TEST_F(RenderTool, RendersTheDefaultScenarioSampleExactly) {
    const std::vector<int16_t> input = Signal().Constant(kRate, 0).Append(LoadSpeech()).samples();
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
    std::vector<int16_t> expected = ExpectedLoudspeaker(input, info, 2.0f, 1.0f, 5, 0.3f);
    const int64_t endBlock = EndBlock(info, 0.3f);
    const int64_t played = static_cast<int64_t>(expected.size()) - FirstPlayFrame(info, 0.3f);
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
    WriteWav("good.wav", Signal().Quiet(kRate).samples());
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
    };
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
    }
}

}  // namespace
}  // namespace murmova::test
