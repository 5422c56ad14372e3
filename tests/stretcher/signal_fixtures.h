#pragma once

// Test signals and measurements shared by the stretcher tests and its benchmark.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "stretcher/time_stretcher.h"

namespace murmova::testing {

inline std::vector<float> Sine(double frequency, double amplitude, int sampleRate, size_t frames) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / sampleRate));
    }
    return out;
}

// Feeds `input` (mono) in blocks of `block` frames (MaxInput() when 0) at one
// ratio, reading everything after every Process, as the engine does. The last
// block is not rendered: no Process follows it.
inline std::vector<int16_t> StretchSignal(TimeStretcher& stretcher, const std::vector<float>& input,
                                          float ratio, int block = 0) {
    const int step = block > 0 ? block : stretcher.MaxInput();
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(4096);
    stretcher.Reset();
    for (size_t pos = 0; pos < input.size(); pos += step) {
        const float* channel = input.data() + pos;
        const int frames = static_cast<int>(std::min<size_t>(step, input.size() - pos));
        if (!stretcher.Process(&channel, ratio, frames)) {
            return {};
        }
        int got;
        while ((got = stretcher.Read(chunk.data(), static_cast<int>(chunk.size()))) > 0) {
            out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        }
    }
    return out;
}

// Frequency from the rising zero crossings of samples [begin, end), interpolated.
template <typename T>
double ZeroCrossingFrequency(const std::vector<T>& x, size_t begin, size_t end, int sampleRate) {
    double first = -1.0, last = -1.0;
    int periods = 0;
    for (size_t i = std::max<size_t>(begin, 1); i < end; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = (i - 1) + static_cast<double>(-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0.0) {
                first = t;
            } else {
                ++periods;
            }
            last = t;
        }
    }
    return periods > 0 ? periods * sampleRate / (last - first) : 0.0;
}

// Runs a shell command that writes mono 16-bit raw samples to `raw`, and reads them
// as floats (the file is removed). Empty, with the reason in *error, when the
// command fails or writes nothing.
inline std::vector<float> RunForRawSamples(const std::string& command, const std::string& raw,
                                           std::string* error) {
    std::vector<float> out;
    if (std::system(command.c_str()) != 0) {
        *error = "command failed: " + command;
    } else {
        std::ifstream in(raw, std::ios::binary);
        int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
            out.push_back(s / 32768.0f);
        }
        if (out.empty()) {
            *error = "no samples from: " + command;
        }
    }
    std::remove(raw.c_str());
    return out;
}

// Speech from scripts/speech at wordsPerMinute, as mono float at sampleRate, through a
// file in `directory` named for this process (the tests use their working directory,
// the build tree). Empty, with the reason in *error, when the tools fail.
inline std::vector<float> GenerateSpeech(const std::string& text, int wordsPerMinute,
                                         int sampleRate, const std::string& directory,
                                         std::string* error) {
    const std::string raw = directory + "/stretcher_speech_" + std::to_string(getpid()) + ".raw";
    const std::string command = std::string(MURMOVA_SPEECH) + " --wpm " +
                                std::to_string(wordsPerMinute) + " --rate " +
                                std::to_string(sampleRate) + " '" + raw + "' \"" + text + "\"";
    return RunForRawSamples(command, raw, error);
}

// Sound files one after the other (all of one rate and channel count), converted
// by sox to mono float at sampleRate through a file in `directory`.
inline std::vector<float> LoadSounds(const std::vector<std::string>& files, int sampleRate,
                                     const std::string& directory, std::string* error) {
    const std::string raw = directory + "/stretcher_sounds_" + std::to_string(getpid()) + ".raw";
    std::string command = "sox";
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    command += " -D -r " + std::to_string(sampleRate) + " -c 1 -b 16 -e signed-integer -t raw '" +
               raw + "'";
    return RunForRawSamples(command, raw, error);
}

}  // namespace murmova::testing
