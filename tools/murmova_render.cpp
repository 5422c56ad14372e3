// murmova-render: runs the trainer's audio engine over a sound file on a
// simulated sound card, as fast as the CPU allows, and writes what the
// loudspeaker would play.

#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "murmova_version.h"
#include "tools/render_session.h"

namespace {

using murmova::CAudioEngine;

// A failure to report on one line.
class RenderError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads any file libsndfile reads, mixed to mono and converted to the engine's
// rate, as 16-bit samples.
std::vector<int16_t> ReadInput(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw RenderError("cannot read '" + path + "': " + sf_strerror(nullptr));
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (frames <= 0) {
        throw RenderError("'" + path + "' holds no audio");
    }
    std::vector<float> mono(frames);
    for (sf_count_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < info.channels; ++c) {
            sum += interleaved[f * info.channels + c];
        }
        mono[f] = sum / static_cast<float>(info.channels);
    }
    if (info.samplerate != CAudioEngine::kSampleRate) {
        const double ratio = static_cast<double>(CAudioEngine::kSampleRate) / info.samplerate;
        std::vector<float> converted(static_cast<size_t>(std::ceil(frames * ratio)) + 16);
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(mono.size());
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(converted.size());
        data.src_ratio = ratio;
        if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0) {
            throw RenderError("cannot convert '" + path + "' to 44100 Hz: " + src_strerror(error));
        }
        converted.resize(data.output_frames_gen);
        mono = std::move(converted);
    }
    std::vector<int16_t> samples(mono.size());
    std::transform(mono.begin(), mono.end(), samples.begin(), [](float x) {
        return static_cast<int16_t>(std::clamp(std::lrint(x * 32768.0f), -32768L, 32767L));
    });
    return samples;
}

// Writes to a temporary file beside path, then renames it over path, so that
// no partial file is ever left under the final name. Without Commit the
// temporary file is removed.
class AtomicFile {
  public:
    explicit AtomicFile(const std::string& path)
        : path_(path), temporary_(path + ".tmp-" + std::to_string(getpid())) {}
    ~AtomicFile() {
        if (!committed_) {
            std::remove(temporary_.c_str());
        }
    }
    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }
    void Commit() {
        std::error_code error;
        std::filesystem::rename(temporary_, path_, error);
        if (error) {
            throw RenderError("cannot write '" + path_ + "': " + error.message());
        }
        committed_ = true;
    }

  private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

void WriteWav(const AtomicFile& file, const std::vector<int16_t>& samples) {
    const std::string& path = file.path();
    SF_INFO info{};
    info.samplerate = CAudioEngine::kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.temporary().c_str(), SFM_WRITE, &info);
    if (out == nullptr) {
        throw RenderError("cannot write '" + path + "': " + sf_strerror(nullptr));
    }
    const sf_count_t written =
        sf_writef_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    const int closed = sf_close(out);
    if (written != static_cast<sf_count_t>(samples.size()) || closed != 0) {
        throw RenderError("cannot write '" + path + "'");
    }
}

// The report, one utterance and one span list per line.
void WriteJson(const AtomicFile& file, const murmova::RenderResult& result) {
    std::string utterances;
    for (const murmova::UtteranceInfo& u : result.utterances) {
        const nlohmann::ordered_json entry = {{"detected_frame", u.detectedFrame},
                                              {"end_frame", u.endFrame},
                                              {"phrase_start", u.phraseStart},
                                              {"phrase_length", u.phraseLength}};
        utterances += (utterances.empty() ? "\n    " : ",\n    ") + entry.dump();
    }
    auto spans = [](const std::vector<murmova::BlockSpan>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const murmova::BlockSpan& span : list) {
            array.push_back({span.first, span.second});
        }
        return array.dump();
    };
    {
        std::ofstream out(file.temporary());
        out << "{\n  \"sample_rate\": " << CAudioEngine::kSampleRate << ",\n  \"utterances\": ["
            << utterances << (utterances.empty() ? "" : "\n  ")
            << "],\n  \"recording\": " << spans(result.recording)
            << ",\n  \"playback\": " << spans(result.playback) << "\n}\n";
        if (!out.flush()) {
            throw RenderError("cannot write '" + file.path() + "'");
        }
    }
}

// The repeat setting for one of the labels "1" to "10", "∞" (or "inf"), "S", "X".
int32_t RepeatIndex(const std::string& label) {
    if (label == "∞" || label == "inf") {
        return 10;
    }
    if (label == "S") {
        return 11;
    }
    if (label == "X") {
        return 12;
    }
    return std::stoi(label) - 1;
}

// CLI::Range for a float that also refuses "nan", which passes CLI::Range as
// no comparison with it holds.
CLI::Validator FloatRange(float low, float high) {
    const CLI::Range range(low, high);
    CLI::Validator validator(
        [range, low, high](std::string& input) {
            std::string error = range(input);
            if (error.empty() && std::isnan(std::strtof(input.c_str(), nullptr))) {
                error = "Value " + input + " not in range " + std::to_string(low) + " to " +
                        std::to_string(high);
            }
            return error;
        },
        range.get_description());
    return validator;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs the trainer's audio engine over INPUT on a simulated sound card and writes "
        "what the loudspeaker plays to OUTPUT (16-bit mono 44100 Hz WAV), sample-aligned "
        "with the input and running on until playback has finished (at most 60 s after "
        "the input, for endless repetition).",
        "murmova-render"};
    murmova::RenderSettings settings;
    std::string repeat = "5";
    std::string input;
    std::string output;
    std::string json;
    app.add_option("--speed", settings.speed, "playback speed")
        ->check(FloatRange(1.0f, 6.0f))
        ->capture_default_str();
    app.add_option("--interval", settings.interval, "pause between repetitions, seconds")
        ->check(FloatRange(0.1f, 2.0f))
        ->capture_default_str();
    app.add_option("--repeat", repeat, "repetitions: 1 to 10, inf (or ∞), S, X")
        ->check(CLI::IsMember(
            {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "∞", "inf", "S", "X"}))
        ->capture_default_str();
    app.add_option("--threshold", settings.threshold, "recording threshold")
        ->check(CLI::Range(0, 50))
        ->capture_default_str();
    app.add_option("--volume", settings.volume, "volume, percent")
        ->check(CLI::Range(0, 200))
        ->capture_default_str();
    app.set_version_flag("--version", "murmova-render " MURMOVA_VERSION);
    app.add_option("--json", json, "also write the utterances and notification spans here");
    app.add_option("INPUT", input, "any sound file libsndfile reads")->required();
    app.add_option("OUTPUT", output, "the WAV file to write")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "murmova-render: %s\n", e.what());
        return 2;
    }
    try {
        settings.repeat = RepeatIndex(repeat);
        const std::vector<int16_t> samples = ReadInput(input);
        murmova::RenderResult result;
        if (!murmova::RenderSession::Run(samples, settings, &result)) {
            throw RenderError("the audio engine could not be started");
        }
        // Both files are complete before either takes its name: a failed run
        // leaves neither.
        AtomicFile wav(output);
        WriteWav(wav, result.output);
        std::optional<AtomicFile> report;
        if (!json.empty()) {
            report.emplace(json);
            WriteJson(*report, result);
        }
        wav.Commit();
        if (report) {
            report->Commit();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmova-render: %s\n", e.what());
        return 1;
    }
    return 0;
}
