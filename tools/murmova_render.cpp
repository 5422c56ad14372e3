// murmova-render: runs the trainer's audio engine over a sound file on a
// simulated sound card, as fast as the CPU allows, and writes what the
// loudspeaker would play.

#include <malloc.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/parameter_table.h"
#include "engine/audio_engine.h"
#include "engine/repeat_plan.h"
#include "murmova_version.h"
#include "tools/output_file.h"
#include "tools/render_session.h"
#include "tools/sound_input.h"

namespace {

using murmova::CAudioEngine;
using murmova::CommitTogether;
using murmova::kParameters;
using murmova::OutputFile;
using murmova::RequireDistinctFiles;
using murmova::SoundInput;

// The sound file being written, in the format its name's ending asks for (a
// name without one, such as /dev/stdout, gets WAV), written as it is played.
class SoundWriter {
  public:
    explicit SoundWriter(const OutputFile& file) : file_(file) {
        SF_INFO info{};
        info.samplerate = CAudioEngine::kSampleRate;
        info.channels = 1;
        info.format = FormatOf(file);
        sound_ = sf_open_fd(file.Fd(), SFM_WRITE, &info, SF_FALSE);
        if (sound_ == nullptr) {
            file.Fail(sf_strerror(nullptr));
        }
    }
    ~SoundWriter() {
        if (sound_ != nullptr) {
            sf_close(sound_);
        }
    }
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    bool Write(const int16_t* samples, int frames) {
        return sf_writef_short(sound_, samples, frames) == frames;
    }
    // Completes the file; after a failed Write, reports its cause.
    void Close() {
        const std::string cause = sf_strerror(sound_);
        const bool failed = sf_error(sound_) != SF_ERR_NO_ERROR;
        const int closed = sf_close(sound_);
        sound_ = nullptr;
        if (failed || closed != 0) {
            file_.Fail(failed ? cause : sf_error_number(closed));
        }
    }

  private:
    static int FormatOf(const OutputFile& file) {
        std::string ending = std::filesystem::path(file.Path()).extension().string();
        std::transform(ending.begin(), ending.end(), ending.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const struct {
            const char* ending;
            int format;
        } kFormats[] = {
            {"", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
            {".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
            {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
            {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
            {".oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
            {".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        };
        for (const auto& known : kFormats) {
            if (ending == known.ending) {
                return known.format;
            }
        }
        file.Fail("unknown format '" + ending + "'; name it .wav, .flac, .ogg or .mp3");
    }

    const OutputFile& file_;
    SNDFILE* sound_ = nullptr;
};

void WriteText(const OutputFile& file, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(file.Fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            file.Fail(n < 0 ? std::strerror(errno) : "nothing was written");
        }
        done += static_cast<size_t>(n);
    }
}

// Entries one per line, in a JSON array.
std::string Lines(const std::vector<std::string>& entries) {
    std::string text = "[";
    for (const std::string& entry : entries) {
        text += (text.size() == 1 ? "\n    " : ",\n    ") + entry;
    }
    return text + (entries.empty() ? "]" : "\n  ]");
}

std::string SampleRate() {
    return "{\n  \"sample_rate\": " + std::to_string(CAudioEngine::kSampleRate);
}

// The report, one utterance and one span list per line.
void WriteJson(const OutputFile& file, const murmova::RenderResult& result) {
    std::vector<std::string> utterances;
    for (const murmova::UtteranceInfo& u : result.utterances) {
        const nlohmann::ordered_json entry = {{"detected_frame", u.detectedFrame},
                                              {"end_frame", u.endFrame},
                                              {"phrase_start", u.phraseStart},
                                              {"phrase_length", u.phraseLength}};
        utterances.push_back(entry.dump());
    }
    auto spans = [](const std::vector<murmova::BlockSpan>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const murmova::BlockSpan& span : list) {
            array.push_back({span.first, span.second});
        }
        return array.dump();
    };
    WriteText(file, SampleRate() + ",\n  \"utterances\": " + Lines(utterances) +
                        ",\n  \"recording\": " + spans(result.recording) +
                        ",\n  \"playback\": " + spans(result.playback) + "\n}\n");
}

// A drill's report, one phrase per line: its frames in the input, its plays'
// and its gap's in the output.
void WriteDrillJson(const OutputFile& file, const murmova::RenderResult& result) {
    std::vector<std::string> phrases;
    for (const murmova::DrillPhrase& phrase : result.phrases) {
        const nlohmann::ordered_json entry = {{"input", {phrase.input.first, phrase.input.second}},
                                              {"plays", phrase.plays},
                                              {"gap", {phrase.gap.first, phrase.gap.second}}};
        phrases.push_back(entry.dump());
    }
    WriteText(file, SampleRate() + ",\n  \"phrases\": " + Lines(phrases) + "\n}\n");
}

// While standard error is a terminal, one line on it that says how much of
// the input has been read and how long the rest will take.
class ProgressLine {
  public:
    explicit ProgressLine(int64_t inputFrames)
        : shown_(isatty(STDERR_FILENO) == 1),
          inputFrames_(inputFrames),
          start_(std::chrono::steady_clock::now()),
          next_(start_) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Read(int frames) {
        read_ += frames;
        if (!shown_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) {
            return;
        }
        next_ = now + kEvery;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        char text[96];
        if (inputFrames_ > 0) {
            const double done = std::min(static_cast<double>(read_) / inputFrames_, 0.99);
            const int percent = static_cast<int>(done * 100);
            // The rate is known only after a while.
            if (elapsed < 1.0 || read_ == 0) {
                std::snprintf(text, sizeof text, "%d%% of the input", percent);
            } else {
                const int left = static_cast<int>(std::lround(elapsed * (1.0 - done) / done));
                std::snprintf(text, sizeof text, "%d%% of the input, %d:%02d left", percent,
                              left / 60, left % 60);
            }
        } else {
            const int64_t seconds = read_ / CAudioEngine::kSampleRate;
            std::snprintf(text, sizeof text, "%lld:%02lld of the input read",
                          static_cast<long long>(seconds / 60),
                          static_cast<long long>(seconds % 60));
        }
        std::fprintf(stderr, "\rmurmova-render: %s\033[K", text);
        drawn_ = true;
    }

    // Takes the line away, before a message or at the end.
    void Clear() {
        if (drawn_) {
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
    }

  private:
    static constexpr std::chrono::milliseconds kEvery{250};

    const bool shown_;
    const int64_t inputFrames_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_;
    int64_t read_ = 0;
    bool drawn_ = false;
};

// The engine takes its phrase stores (10 MB in blocks of 8820 bytes) from the
// heap when it opens; faulted in 4 KB at a time they took a third of a render's
// time. So the heap grows once, beyond what they need, and the kernel is asked
// to back it with huge pages (where it cannot, nothing changes).
void GrowHeapOnHugePages() {
    constexpr size_t kHeap = 24 << 20;
    constexpr uintptr_t kHugePage = 2 << 20;
    // Blocks below glibc's largest threshold (32 MB) come from the heap, and
    // what is freed stays there.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeap);
    const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
    // volatile: a block freed unused may otherwise never be asked for.
    void* volatile block = std::malloc(kHeap);
    std::free(block);
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

// The range --echo accepts: from a faint path to one louder than the loudspeaker.
constexpr float kEchoMinDb = -60.0f;
constexpr float kEchoMaxDb = 20.0f;
constexpr float kEchoMaxDelayMs = 1000.0f;
// The longest gap --gap accepts: as long as the longest phrase.
constexpr float kMaxGapSeconds = 60.0f;

std::string Whole(float value) {
    return std::to_string(static_cast<int>(value));
}

// What --repeat takes: every repetition choice's label, and its alias where it has one.
std::vector<std::string> RepeatTexts() {
    std::vector<std::string> texts;
    for (const murmova::RepeatChoice& choice : murmova::kRepeatChoices) {
        texts.emplace_back(choice.label);
        if (choice.alias != nullptr) {
            texts.emplace_back(choice.alias);
        }
    }
    return texts;
}

// The whole text as a number of type T; none if it is not one (for floats,
// "nan" is not one, though no comparison with it fails).
template <typename T>
std::optional<T> WholeNumber(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value != value) {
        return std::nullopt;
    }
    return value;
}

// CLI::Range over the parameter's range that first requires the whole value to
// be a number of type T.
template <typename T>
CLI::Validator NumberIn(const murmova::ParameterSpec<T>& spec) {
    const CLI::Range range(spec.minimum, spec.maximum);
    return CLI::Validator(
        [range](std::string& input) {
            if (!WholeNumber<T>(input)) {
                return "Value " + input + " is not " +
                       (std::is_integral_v<T> ? "a whole number" : "a number");
            }
            return range(input);
        },
        range.get_description());
}

// The echo path for "DB[:DELAY_MS]"; none if the text is not one in range.
std::optional<murmova::RenderEcho> EchoPath(const std::string& text) {
    murmova::RenderEcho echo;
    const size_t colon = text.find(':');
    const std::optional<float> db = WholeNumber<float>(text.substr(0, colon));
    const std::optional<float> delay =
        colon == std::string::npos ? echo.delayMs : WholeNumber<float>(text.substr(colon + 1));
    if (!db || !delay || *db < kEchoMinDb || *db > kEchoMaxDb || *delay < 0.0f ||
        *delay > kEchoMaxDelayMs) {
        return std::nullopt;
    }
    echo.couplingDb = *db;
    echo.delayMs = *delay;
    return echo;
}

}  // namespace

int main(int argc, char** argv) {
    GrowHeapOnHugePages();
    // A file size limit reached while writing is a failure to report, with the
    // temporary file removed, not a signal that ends the process.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "Runs the trainer's audio engine over INPUT on a simulated sound card and writes "
        "what the loudspeaker plays to OUTPUT (16-bit mono 44100 Hz; WAV, FLAC, Ogg Vorbis "
        "or MP3 by its name's ending), sample-aligned with the input and running on until "
        "playback has finished (at most 60 s after the input, for endless repetition). "
        "With --drill, a shadowing drill instead: each phrase of INPUT played, then a gap "
        "to repeat it in.",
        "murmova-render"};
    murmova::RenderSettings settings;
    std::string repeat = murmova::RepeatChoiceAt(settings.repeat).label;
    std::string input;
    std::string output;
    std::string json;
    app.add_option("--speed", settings.speed, "playback speed")
        ->check(NumberIn(kParameters.speed))
        ->capture_default_str();
    app.add_option("--interval", settings.interval, "pause between repetitions, seconds")
        ->check(NumberIn(kParameters.interval))
        ->capture_default_str();
    app.add_option("--repeat", repeat, "repetitions: 1 to 10, inf (or ∞), S, X")
        ->check(CLI::IsMember(RepeatTexts()))
        ->capture_default_str();
    app.add_option("--threshold", settings.threshold, "recording threshold")
        ->check(NumberIn(kParameters.threshold))
        ->capture_default_str();
    app.add_option("--volume", settings.volume, "volume, percent")
        ->check(NumberIn(kParameters.volume))
        ->capture_default_str();
    std::string echo;
    app.add_option("--echo", echo,
                   "let the microphone hear the loudspeaker in a small room: DB[:DELAY_MS], the "
                   "direct sound's level against the played one and its delay (default 20 ms)")
        ->check(CLI::Validator(
            [](std::string& input) {
                return EchoPath(input) ? std::string()
                                       : "Value " + input + " is not DB[:DELAY_MS] with DB from " +
                                             Whole(kEchoMinDb) + " to " + Whole(kEchoMaxDb) +
                                             " and DELAY_MS from 0 to " + Whole(kEchoMaxDelayMs);
            },
            "DB[:DELAY_MS]"));
    CLI::Option* drill =
        app.add_flag("--drill", settings.drill,
                     "make a drill: the input waits while each phrase plays, and OUTPUT holds "
                     "each phrase's plays, then a gap for the learner");
    float gap = 0.0f;
    app.add_option("--gap", gap,
                   "the learner's gap after each phrase's plays, seconds (default: as long as "
                   "the phrase was spoken)")
        ->check(CLI::Range(0.0f, kMaxGapSeconds))
        ->needs(drill);
    drill->excludes("--echo");
    app.set_version_flag("--version", "murmova-render " MURMOVA_VERSION);
    app.add_option("--json", json,
                   "also write the utterances and notification spans here (with --drill, each "
                   "phrase's place in the input and its plays' and gap's in OUTPUT)");
    app.add_option("INPUT", input, "any sound file libsndfile reads")->required();
    app.add_option("OUTPUT", output, "the sound file to write: .wav, .flac, .ogg or .mp3")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "murmova-render: %s\n", e.what());
        return 2;
    }
    settings.repeat = murmova::RepeatIndex(repeat);
    if (settings.drill && murmova::RepeatPlays(settings.repeat) == murmova::kEndlessPlays) {
        std::fprintf(stderr,
                     "murmova-render: --repeat %s never ends a phrase, so it makes no drill; "
                     "choose 1 to 10, S or X\n",
                     repeat.c_str());
        return 2;
    }
    if (app.count("--gap") != 0) {
        settings.gapSeconds = gap;
    }
    std::optional<ProgressLine> progress;
    try {
        if (!echo.empty()) {
            settings.echo = EchoPath(echo);
        }
        RequireDistinctFiles({{"INPUT", input}, {"OUTPUT", output}, {"--json", json}});
        SoundInput sound(input);
        OutputFile soundFile(output);
        std::optional<OutputFile> report;
        if (!json.empty()) {
            report.emplace(json);
        }
        SoundWriter writer(soundFile);
        progress.emplace(sound.Frames());
        // The reader runs inside the engine's device handlers, which no
        // exception may cross: a failure is kept and thrown again here.
        std::exception_ptr failure;
        auto read = [&](int16_t* out, int frames) {
            try {
                const int got = sound.Read(out, frames);
                progress->Read(got);
                return got;
            } catch (...) {
                failure = std::current_exception();
                return -1;
            }
        };
        auto write = [&](const int16_t* samples, int frames) {
            return writer.Write(samples, frames);
        };
        murmova::RenderResult result;
        const bool rendered = murmova::RenderSession::Run(read, write, settings, &result);
        if (failure) {
            std::rethrow_exception(failure);
        }
        writer.Close();
        if (!rendered) {
            // On the simulated device only memory can be lacking.
            throw std::runtime_error("the audio engine could not be started: not enough memory");
        }
        std::vector<OutputFile*> files = {&soundFile};
        if (report) {
            if (settings.drill) {
                WriteDrillJson(*report, result);
            } else {
                WriteJson(*report, result);
            }
            files.push_back(&*report);
        }
        CommitTogether(files);
    } catch (const std::exception& e) {
        if (progress) {
            progress->Clear();
        }
        // The library's words for a size beyond reach are no help to a user.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                            dynamic_cast<const std::length_error*>(&e) != nullptr;
        std::fprintf(stderr, "murmova-render: %s\n", memory ? "not enough memory" : e.what());
        return 1;
    }
    return 0;
}
