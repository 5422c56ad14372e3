// Stretches two inputs (espeak-ng speech and the ALSA test voices) at every
// playback speed through our TimeStretcher and through SoundTouch and Rubber Band
// (real-time mode, R2 and R3), in blocks of MaxInput() frames. Each repetition
// runs every contender once, one after the other on one pinned core, and times it
// in thread CPU time, so that load from elsewhere on a shared machine falls on
// all of them alike; per speed it prints each one's real-time factor (seconds of
// input audio per CPU second, median over the repetitions) and the median of the
// repetitions' ratios ours/peer. Ours runs once on each kernel target the
// processor has (kernel_choice.h), each forced, as its own contender: one run on a
// processor with AVX-512 also gives the AVX2 and portable figures. Then it prints
// the digest (below).
//
// Usage: bench_stretcher [--runs N] [--soundtouch-only] [--digest]
//                        [--target portable|AVX2|AVX-512]
//
// --soundtouch-only leaves out Rubber Band, the slow peers, for a quick check.
//
// --target runs ours on that kernel target only (for a profile of one).
//
// --digest prints only the digest: for each input and a chord of tones at every
// speed, a hash of our 16-bit output, once per kernel target. A change that must
// not alter the output (an optimisation) keeps every line the same on one
// machine, and every target prints the same lines. Run it under
// `valgrind --tool=callgrind` for instruction counts that a busy machine does not
// blur.

#include <rubberband/RubberBandStretcher.h>
#include <sched.h>
#include <soundtouch/SoundTouch.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stretcher/kernel_choice.h"
#include "stretcher/time_stretcher.h"
#include "tests/stretcher/signal_fixtures.h"

namespace {

constexpr int kRate = 44100;
// Per input; long enough that a run of the fastest contender takes tens of
// milliseconds, short enough that the slowest (R3) keeps the whole run near a
// minute.
constexpr double kSeconds = 20.0;
constexpr double kSpeeds[] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0};

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// One stretcher under test: prepares for a speed outside the timing, then
// stretches the whole input in blocks, returning the output frame count.
struct Contender {
    const char* name;
    std::function<void(double speed)> prepare;
    std::function<size_t(const std::vector<float>& input, int block)> run;
};

// A TimeStretcher on the given kernel target.
void CreateOn(murmova::KernelTarget target, murmova::TimeStretcher* stretcher) {
    murmova::ForceKernelTarget(target);
    const bool created = stretcher->Create(kRate, 1, 2);
    murmova::UnforceKernelTarget();
    if (!created) {
        std::fprintf(stderr, "TimeStretcher::Create failed\n");
        std::exit(1);
    }
}

Contender Ours(murmova::KernelTarget target) {
    auto stretcher = std::make_shared<murmova::TimeStretcher>();
    CreateOn(target, stretcher.get());
    auto ratio = std::make_shared<float>(1.0f);
    auto out = std::make_shared<std::vector<int16_t>>(8192);
    return {
        murmova::KernelTargetName(target),
        [=](double speed) { *ratio = static_cast<float>(1.0 / speed); },
        [=](const std::vector<float>& input, int block) {
            size_t frames = 0;
            stretcher->Reset();
            for (size_t pos = 0; pos < input.size(); pos += block) {
                const float* in = input.data() + pos;
                const int n = static_cast<int>(std::min<size_t>(block, input.size() - pos));
                stretcher->Process(&in, *ratio, n);
                int got;
                while ((got = stretcher->Read(out->data(), static_cast<int>(out->size()))) > 0) {
                    frames += got;
                }
            }
            return frames;
        }};
}

Contender SoundTouchPeer() {
    auto st = std::make_shared<std::unique_ptr<soundtouch::SoundTouch>>();
    auto out = std::make_shared<std::vector<float>>(8192);
    return {"SoundTouch",
            [=](double speed) {
                *st = std::make_unique<soundtouch::SoundTouch>();
                soundtouch::SoundTouch& s = **st;
                s.setSampleRate(kRate);
                s.setChannels(1);
                s.setTempo(speed);
                // The speech settings of SoundTouch's own command-line tool.
                s.setSetting(SETTING_SEQUENCE_MS, 40);
                s.setSetting(SETTING_SEEKWINDOW_MS, 15);
                s.setSetting(SETTING_OVERLAP_MS, 8);
            },
            [=](const std::vector<float>& input, int block) {
                soundtouch::SoundTouch& s = **st;
                size_t frames = 0;
                for (size_t pos = 0; pos < input.size(); pos += block) {
                    const unsigned n =
                        static_cast<unsigned>(std::min<size_t>(block, input.size() - pos));
                    s.putSamples(input.data() + pos, n);
                    unsigned got;
                    while ((got = s.receiveSamples(out->data(),
                                                   static_cast<unsigned>(out->size()))) > 0) {
                        frames += got;
                    }
                }
                return frames;
            }};
}

Contender RubberBandPeer(const char* name, RubberBand::RubberBandStretcher::Options engine) {
    using RubberBand::RubberBandStretcher;
    auto rb = std::make_shared<std::unique_ptr<RubberBandStretcher>>();
    auto out = std::make_shared<std::vector<float>>(8192);
    return {name,
            [=](double speed) {
                *rb = std::make_unique<RubberBandStretcher>(
                    kRate, 1, RubberBandStretcher::OptionProcessRealTime | engine, 1.0 / speed);
                (*rb)->setMaxProcessSize(8192);
            },
            [=](const std::vector<float>& input, int block) {
                RubberBandStretcher& s = **rb;
                size_t frames = 0;
                float* out_channels[] = {out->data()};
                for (size_t pos = 0; pos < input.size(); pos += block) {
                    const size_t n = std::min<size_t>(block, input.size() - pos);
                    const float* in = input.data() + pos;
                    s.process(&in, n, pos + n == input.size());
                    int available;
                    while ((available = s.available()) > 0) {
                        frames +=
                            s.retrieve(out_channels, std::min<size_t>(available, out->size()));
                    }
                }
                return frames;
            }};
}

// FNV-1a over the output samples.
uint64_t Digest(const std::vector<int16_t>& pcm) {
    uint64_t hash = 14695981039346656037ull;
    for (int16_t sample : pcm) {
        for (int byte = 0; byte < 2; ++byte) {
            hash ^= (static_cast<uint16_t>(sample) >> (8 * byte)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

struct Input {
    const char* name;
    std::vector<float> signal;
};

int PrintDigests(const std::vector<Input>& inputs,
                 const std::vector<murmova::KernelTarget>& targets) {
    // Steady tones (low, mid, near Nyquist) with a slow amplitude swell, so that
    // ramps, sounding and silent groups and the Nyquist fade all take part.
    std::vector<float> tones(static_cast<size_t>(10 * kRate));
    for (size_t i = 0; i < tones.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double swell = 0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t);
        tones[i] = static_cast<float>(swell * (0.3 * std::sin(2.0 * M_PI * 220.0 * t) +
                                               0.2 * std::sin(2.0 * M_PI * 1875.5 * t) +
                                               0.1 * std::sin(2.0 * M_PI * 21800.0 * t)));
    }
    std::vector<const Input*> signals;
    for (const Input& input : inputs) {
        signals.push_back(&input);
    }
    const Input chord = {"tones", std::move(tones)};
    signals.push_back(&chord);
    for (murmova::KernelTarget target : targets) {
        murmova::TimeStretcher stretcher;
        CreateOn(target, &stretcher);
        std::printf(
            "digest of our output on the %s kernels (input, speed, frames, FNV-1a of "
            "the samples):\n",
            murmova::KernelTargetName(target));
        for (const Input* s : signals) {
            for (double speed : kSpeeds) {
                const std::vector<int16_t> out = murmova::testing::StretchSignal(
                    stretcher, s->signal, static_cast<float>(1.0 / speed));
                std::printf("%-6s %3.1f %8zu %016llx\n", s->name, speed, out.size(),
                            static_cast<unsigned long long>(Digest(out)));
            }
        }
    }
    return 0;
}

// The input repeated or cut to kSeconds.
std::vector<float> Loop(const std::vector<float>& source) {
    std::vector<float> out(static_cast<size_t>(kSeconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = source[i % source.size()];
    }
    return out;
}

// Keeps this thread on the core it runs on, so that the contenders share one
// core's caches and clock; the CPU number, or -1 when pinning is not possible.
int PinToOneCore() {
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return -1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// contenders[0 .. ours) are ours, one per kernel target, then the peers; each of
// ours is compared with SoundTouch (the first peer), the first of ours with every
// peer.
void Compare(const Input& input, const std::vector<Contender>& contenders, int ours, int block,
             int runs) {
    const int count = static_cast<int>(contenders.size());
    std::vector<std::pair<int, int>> pairs;  // (ours, peer)
    for (int i = 0; i < ours; ++i) {
        pairs.emplace_back(i, ours);
    }
    for (int peer = ours + 1; peer < count; ++peer) {
        pairs.emplace_back(0, peer);
    }
    std::printf("%s: %.0f s at %d Hz, blocks of %d frames, %d interleaved repetitions\n",
                input.name, kSeconds, kRate, block, runs);
    std::printf("%5s |", "speed");
    for (int i = 0; i < count; ++i) {
        std::printf(" %12s |", contenders[i].name);
    }
    for (const auto& [mine, peer] : pairs) {
        const std::string title = std::string(contenders[mine].name) + "/" + contenders[peer].name;
        std::printf(" %20s |", title.c_str());
    }
    std::printf("\n");
    const size_t frames_in = input.signal.size();
    for (double speed : kSpeeds) {
        std::vector<std::vector<double>> seconds(count);
        for (int r = 0; r < runs; ++r) {
            // A different contender starts each repetition: none always runs on the
            // caches another one left.
            for (int k = 0; k < count; ++k) {
                const int i = (r + k) % count;
                const Contender& contender = contenders[i];
                contender.prepare(speed);
                const double start = CpuSeconds();
                const size_t frames = contender.run(input.signal, block);
                seconds[i].push_back(std::max(CpuSeconds() - start, 1e-9));
                if (frames < frames_in / speed * 0.9) {
                    std::fprintf(stderr, "%s at %.1fx gave only %zu frames\n", contender.name,
                                 speed, frames);
                }
            }
        }
        const double audio_seconds = static_cast<double>(frames_in) / kRate;
        std::printf("%5.1f |", speed);
        for (int i = 0; i < count; ++i) {
            std::printf(" %12.0f |", audio_seconds / Median(seconds[i]));
        }
        for (const auto& [mine, peer] : pairs) {
            std::vector<double> ratios;
            for (int r = 0; r < runs; ++r) {
                ratios.push_back(seconds[peer][r] / seconds[mine][r]);
            }
            std::printf(" %20.2f |", Median(ratios));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool digest = false;
    bool soundtouch_only = false;
    // Ours on every target the processor has, the widest first.
    std::vector<murmova::KernelTarget> targets = murmova::AvailableKernelTargets();
    std::reverse(targets.begin(), targets.end());
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--digest") == 0) {
            digest = true;
        } else if (std::strcmp(argv[i], "--soundtouch-only") == 0) {
            soundtouch_only = true;
        } else if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
            const char* name = argv[++i];
            const auto named = std::find_if(targets.begin(), targets.end(), [&](auto target) {
                return std::strcmp(murmova::KernelTargetName(target), name) == 0;
            });
            if (named == targets.end()) {
                std::fprintf(stderr, "this processor has no kernel target %s\n", name);
                return 2;
            }
            targets = {*named};
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--soundtouch-only] [--digest] "
                         "[--target portable|AVX2|AVX-512]\n",
                         argv[0]);
            return 2;
        }
    }
    murmova::InitStretchTables();

    std::string error;
    const std::string temp = std::filesystem::temp_directory_path().string();
    const std::vector<float> phrase = murmova::testing::GenerateSpeech(
        "A voice trainer plays every phrase back faster, at the same pitch. "
        "Listen closely, repeat the words, and let the rhythm carry you along. "
        "Seven silver swans swam silently southward over the shining sea.",
        175, kRate, temp, &error);
    if (phrase.empty()) {
        std::fprintf(stderr, "cannot make the speech: %s\n", error.c_str());
        return 1;
    }
    // Recorded voices (alsa-utils); Noise.wav is not one.
    std::vector<std::string> voice_files;
    for (const char* name : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center",
                             "Rear_Left", "Rear_Right", "Side_Left", "Side_Right"}) {
        voice_files.push_back(std::string("/usr/share/sounds/alsa/") + name + ".wav");
    }
    const std::vector<float> voices =
        murmova::testing::LoadSounds(voice_files, kRate, temp, &error);
    if (voices.empty()) {
        std::fprintf(stderr, "cannot read the ALSA voices: %s\n", error.c_str());
        return 1;
    }
    const std::vector<Input> inputs = {{"speech", Loop(phrase)}, {"voices", Loop(voices)}};
    if (digest) {
        return PrintDigests(inputs, targets);
    }

    murmova::TimeStretcher probe;
    if (!probe.Create(kRate, 1, 2)) {
        std::fprintf(stderr, "TimeStretcher::Create failed\n");
        return 1;
    }
    const int block = probe.MaxInput();

    using RubberBand::RubberBandStretcher;
    std::vector<Contender> contenders;
    for (murmova::KernelTarget target : targets) {
        contenders.push_back(Ours(target));
    }
    contenders.push_back(SoundTouchPeer());
    if (!soundtouch_only) {
        contenders.push_back(
            RubberBandPeer("RB R2 faster", RubberBandStretcher::OptionEngineFaster));
        contenders.push_back(RubberBandPeer("RB R3 finer", RubberBandStretcher::OptionEngineFiner));
    }

    const int cpu = PinToOneCore();
    if (cpu >= 0) {
        std::printf("pinned to CPU %d; ", cpu);
    } else {
        std::printf("not pinned; ");
    }
    std::printf("real-time factor = seconds of input audio per thread CPU second (median);\n");
    std::printf("ours/peer = median of the repetitions' ratios\n\n");
    std::printf("speech = espeak-ng, voices = /usr/share/sounds/alsa voices, both looped\n");
    std::printf("ours on the kernels of");
    for (murmova::KernelTarget target : targets) {
        std::printf(
            " %s%s", murmova::KernelTargetName(target),
            target == murmova::ChosenKernelTarget() ? " (the processor's choice)" : " (forced)");
    }
    std::printf("\n\n");
    for (const Input& input : inputs) {
        Compare(input, contenders, static_cast<int>(targets.size()), block, runs);
    }
    return PrintDigests(inputs, targets);
}
