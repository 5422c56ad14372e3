// The echo gate over a grid of rooms: a phrase, 2.5 s of silence and a second
// phrase spoken over the first one's repetitions, rendered with the
// loudspeaker heard by the microphone at every coupling, delay, sensitivity
// and volume. Counts the recordings that are neither phrase (the trainer
// recording itself) and how much later than without the echo the second
// phrase is detected.
//
// bench_echo [PHRASE.wav...]: each phrase is spoken first once, the next one
// over it (the four phrases of the render benchmark).

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "tools/render_session.h"

namespace {

using murmova::CAudioEngine;
using murmova::RenderEcho;
using murmova::RenderResult;
using murmova::RenderSession;
using murmova::RenderSettings;
using murmova::UtteranceInfo;

constexpr int kRate = CAudioEngine::kSampleRate;

// Returns an empty vector both for a file that cannot be opened and for one with more than one
// channel; main treats empty as an error, so a sound file without frames is refused too.
std::vector<int16_t> ReadMono(const char* path) {
    // libsndfile wants the format field to be zero before a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    std::vector<int16_t> samples;
    if (file != nullptr && info.channels == 1) {
        samples.resize(static_cast<size_t>(info.frames));
        sf_readf_short(file, samples.data(), info.frames);
    }
    if (file != nullptr) {
        sf_close(file);
    }
    return samples;
}

// Renders the whole input from memory in one session and keeps only the list of utterances. The
// position starts at 0 in each call, so the same input can be rendered again with other settings
// and the lists compared.
std::vector<UtteranceInfo> Utterances(const std::vector<int16_t>& input,
                                      const RenderSettings& settings) {
    size_t position = 0;
    auto read = [&](int16_t* out, int frames) {
        // The clamp keeps the copy inside the input: the last block may be short, and after it
        // each read gives 0 frames.
        const int n = static_cast<int>(std::min<size_t>(frames, input.size() - position));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(position), n, out);
        position += static_cast<size_t>(n);
        return n;
    };
    // The rendered sound is thrown away; returning true reports each write as done, so the session
    // goes on.
    auto write = [](const int16_t*, int) { return true; };
    RenderResult result;
    RenderSession::Run(read, write, settings, &result);
    return result.utterances;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) {
        const std::string files = MURMOVA_BENCH_PHRASE_FILES;
        // Splits the list at the bars. For "a|b" start goes 0, 2, 4: find gives 1, then npos,
        // which min turns into the length 3, and 4 > 3 ends the loop.
        for (size_t start = 0; start <= files.size();) {
            const size_t bar = std::min(files.find('|', start), files.size());
            paths.push_back(files.substr(start, bar - start));
            start = bar + 1;
        }
    }
    std::vector<std::vector<int16_t>> phrases;
    for (const std::string& path : paths) {
        phrases.push_back(ReadMono(path.c_str()));
        if (phrases.back().empty()) {
            std::fprintf(stderr, "bench_echo: cannot read %s as mono sound\n", path.c_str());
            return 1;
        }
    }
    // With a single phrase, the modulo below would pair it with itself.
    if (phrases.size() < 2) {
        std::fprintf(stderr, "usage: bench_echo [PHRASE.wav PHRASE.wav...]\n");
        return 2;
    }
    // In dB and in milliseconds: 6 x 4 = 24 echoes for each pair of phrases, sensitivity and
    // volume, so at most 144 counted runs per pair.
    const int couplings[] = {-30, -24, -18, -12, -6, 0};
    const int delays[] = {5, 20, 50, 100};
    int runs = 0;
    int selfRecorded = 0;
    std::map<int, std::vector<double>> lateMs;  // by coupling
    std::map<int, int> missed;
    for (size_t p = 0; p < phrases.size(); ++p) {
        const std::vector<int16_t>& first = phrases[p];
        // Wraps round, so the last phrase is followed by the first one.
        const std::vector<int16_t>& second = phrases[(p + 1) % phrases.size()];
        // One second of silence leads in and another lets the second phrase end. The 2.5 s pause
        // is written as 5 * kRate / 2 to stay in whole samples.
        std::vector<int16_t> input(kRate, 0);
        input.insert(input.end(), first.begin(), first.end());
        input.insert(input.end(), 5 * kRate / 2, 0);
        input.insert(input.end(), second.begin(), second.end());
        input.insert(input.end(), kRate, 0);
        for (const int threshold : {0, 25, 50}) {
            for (const int volume : {100, 200}) {
                RenderSettings settings;
                settings.threshold = threshold;
                settings.volume = volume;
                // The reference for the 24 echo runs below. It is taken before settings.echo is
                // set, and settings is new for each volume, so no earlier echo leaks in. Without
                // exactly two utterances there is nothing to compare with, and the combination is
                // left out of the run count.
                const std::vector<UtteranceInfo> quiet = Utterances(input, settings);
                if (quiet.size() != 2) {
                    std::printf("phrase %zu, sensitivity %d: %zu utterances without echo\n", p,
                                threshold, quiet.size());
                    continue;
                }
                for (const int db : couplings) {
                    for (const int delay : delays) {
                        settings.echo =
                            RenderEcho{static_cast<float>(db), static_cast<float>(delay)};
                        const std::vector<UtteranceInfo> heard = Utterances(input, settings);
                        ++runs;
                        // The second phrase: the first detection from its onset on, before its end.
                        const UtteranceInfo* answer = nullptr;
                        int others = 0;
                        for (const UtteranceInfo& u : heard) {
                            // Needs the very same frame: a first phrase detected even one frame
                            // earlier or later counts among the others.
                            const bool isFirst = u.detectedFrame == quiet[0].detectedFrame;
                            // Opens a tenth of a second before the reference detection, so the
                            // lateness below can be negative, down to -100 ms.
                            const bool inSecond =
                                u.detectedFrame >= quiet[1].detectedFrame - kRate / 10 &&
                                u.detectedFrame < quiet[1].endFrame;
                            // Only the first detection in the window is the answer. If the second
                            // phrase is cut in two, its second part adds one to the others.
                            if (inSecond && answer == nullptr) {
                                answer = &u;
                            } else if (!isFirst) {
                                ++others;
                            }
                        }
                        selfRecorded += others;
                        if (others > 0) {
                            std::printf(
                                "recorded itself %d times: phrase %zu, %d dB, %d ms, sensitivity "
                                "%d, volume %d %%\n",
                                others, p, db, delay, threshold, volume);
                        }
                        if (answer == nullptr) {
                            // A missed phrase adds no lateness, so the median and maximum describe
                            // only the runs that detected it.
                            ++missed[db];
                        } else {
                            lateMs[db].push_back(1000.0 *
                                                 static_cast<double>(answer->detectedFrame -
                                                                     quiet[1].detectedFrame) /
                                                 kRate);
                        }
                    }
                }
            }
        }
    }
    std::printf("%d runs, %d recordings of its own playback\n", runs, selfRecorded);
    std::printf("coupling  second phrase: missed  later than without echo (median, max)\n");
    for (const int db : couplings) {
        std::vector<double>& late = lateMs[db];
        std::sort(late.begin(), late.end());
        // For an even count this takes the upper of the two middle values: of 10, 20, 30 and 40 it
        // prints 30. A coupling without any detection prints 0.0, so read it together with the
        // missed column.
        std::printf("%4d dB   %6d  %8.1f ms  %8.1f ms\n", db, missed[db],
                    late.empty() ? 0.0 : late[late.size() / 2], late.empty() ? 0.0 : late.back());
    }
    return 0;
}
