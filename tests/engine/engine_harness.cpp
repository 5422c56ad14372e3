/*
 * Records what an engine under test reports and plays, and computes what it should have played. A
 * log or utterance list is filled through an atomic count and copied out by snapshot, so a test
 * can read it while the engine may still be adding. Signals are built by chained calls, fed to the
 * engine through the simulated device's source, and its output is collected through the sink. The
 * expected loudspeaker signal is worked out separately, by fading and stretching the phrase, then
 * placing the plays by block arithmetic.
 */
#include "tests/engine/engine_harness.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/utterance_detector.h"
#include "stretcher/time_stretcher.h"

namespace murmova::test {

// Expects a single writer: two at once could take the same index. The value is written before the
// release store of the count, so a reader that sees the new count sees the value too. Once the log
// is full, further values are dropped.
void RecordingTarget::Log::Add(int value) {
    const int index = count.load(std::memory_order_relaxed);
    if (index < kCapacity) {
        values[index] = static_cast<uint8_t>(value);
        count.store(index + 1, std::memory_order_release);
    }
}

std::vector<int> RecordingTarget::Log::Snapshot() const {
    const int n = count.load(std::memory_order_acquire);
    return std::vector<int>(values.begin(), values.begin() + n);
}

void RecordingTarget::PostNotification(int code, int lParam) {
    // A value other than 0 or 1 is counted here and still logged below, where the cast to a byte
    // would turn 256 into 0; the count is what reveals it.
    if (lParam != 0 && lParam != 1) {
        malformed.fetch_add(1);
    }
    if (code == WM_RECORDING_STATE) {
        recording.Add(lParam);
    } else if (code == WM_PLAYBACK_STATE) {
        playback.Add(lParam);
    } else if (code == WM_SOUND_DEVICE_STATE) {
        device.Add(lParam);
    } else if (code == WM_ROOM_TOO_LOUD) {
        roomTooLoud.Add(lParam);
    } else {
        malformed.fetch_add(1);
    }
}

void RecordingTarget::OnUtterance(const UtteranceInfo& info) {
    const int index = utteranceCount_.load(std::memory_order_relaxed);
    if (index < static_cast<int>(utterances_.size())) {
        utterances_[index] = info;
        utteranceCount_.store(index + 1, std::memory_order_release);
    }
}

// The acquire load pairs with the release store in OnUtterance, so the first n entries are
// completely written when they are copied.
std::vector<UtteranceInfo> RecordingTarget::Utterances() const {
    const int n = utteranceCount_.load(std::memory_order_acquire);
    return std::vector<UtteranceInfo>(utterances_.begin(), utterances_.begin() + n);
}

Signal& Signal::Quiet(int frames) {
    for (int i = 0; i < frames; ++i) {
        // Quiet and Noise advance the same seed, so the samples depend on the order of the calls.
        // The top four bits less 8 give -8 to 7.
        seed_ = seed_ * 1664525u + 1013904223u;
        samples_.push_back(static_cast<int16_t>(static_cast<int>(seed_ >> 28) - 8));
    }
    return *this;
}

Signal& Signal::Tone(int frames, double frequency, double amplitude) {
    for (int i = 0; i < frames; ++i) {
        samples_.push_back(static_cast<int16_t>(std::lround(
            amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / kRate))));
    }
    return *this;
}

Signal& Signal::Noise(int frames, double amplitude) {
    for (int i = 0; i < frames; ++i) {
        seed_ = seed_ * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(seed_ >> 8) / (1 << 23) - 1.0;
        samples_.push_back(static_cast<int16_t>(std::lround(amplitude * 32767.0 * uniform)));
    }
    return *this;
}

Signal& Signal::Constant(int frames, int16_t value) {
    samples_.insert(samples_.end(), frames, value);
    return *this;
}

Signal& Signal::Append(const std::vector<int16_t>& samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return *this;
}

// The callbacks hold this, so the object must stay where it was built. Past the end of the input
// the microphone hears zeros, and frames beyond outputFrames are discarded.
SteppedEngine::SteppedEngine(std::vector<int16_t> in, int outputFrames)
    : input(std::move(in)), output(outputFrames) {
    sim.SetSource([this](int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            const int64_t f = first + i;
            out[i] = f < static_cast<int64_t>(input.size()) ? input[f] : int16_t{0};
        }
    });
    sim.SetSink([this](int64_t first, const int16_t* samples, int frames) {
        for (int i = 0; i < frames && first + i < static_cast<int64_t>(output.size()); ++i) {
            output[first + i] = samples[i];
        }
    });
}

SteppedEngine::~SteppedEngine() {
    // Runs before any member is destroyed, while the buffers the callbacks use still exist.
    engine.Close();
}

bool SteppedEngine::Open() {
    InitStretchTables();
    return engine.Open(&target, &params.volume, &params.threshold, &params.repeat, &params.interval,
                       &params.speed);
}

// The caller must keep start + length within input, as nothing here checks it, and speed must not
// be zero.
std::vector<int16_t> ExpectedPlay(const std::vector<int16_t>& input, int64_t start, int length,
                                  float speed, float gain) {
    InitStretchTables();
    TimeStretcher stretcher;
    if (!stretcher.Create(kRate, 1, 2)) {
        throw std::runtime_error("stretcher");
    }
    const int fadeIn = kRate / 50;
    const int fadeOut = 4 * fadeIn;
    std::vector<float> chunk(stretcher.MaxInput());
    float* channels[] = {chunk.data()};
    std::vector<int16_t> play;
    stretcher.Reset();
    for (int position = 0; position < length;) {
        const int k = std::min(length - position, stretcher.MaxInput());
        for (int j = 0; j < k; ++j) {
            const int p = position + j;
            float factor = 1.0f;
            // The first sample is scaled by 0 and the last by 1 / fadeOut. In a phrase shorter
            // than both fades together, the two factors multiply where they overlap.
            if (p < fadeIn) {
                factor *= static_cast<float>(p) / static_cast<float>(fadeIn);
            }
            if (length - p < fadeOut) {
                factor *= static_cast<float>(length - p) / static_cast<float>(fadeOut);
            }
            chunk[j] = gain / 32768.0f * input[start + p] * factor;
        }
        // The stretcher takes a length factor, the inverse of speed: speed 2 gives 0.5.
        stretcher.Process(channels, 1.0f / speed, k);
        position += k;
        const size_t at = play.size();
        play.resize(at + stretcher.Available());
        stretcher.Read(play.data() + at, stretcher.Available());
    }
    return play;
}

// The division rounds down to the block holding that frame: a sum of 2 * kBlock + 5 gives block 2,
// and FirstPlayFrame then gives 5 * kBlock.
int64_t EndBlock(const UtteranceInfo& u, float interval) {
    return (u.endFrame + UtteranceDetector::EndSilence(kRate, interval)) / kBlock;
}

int64_t FirstPlayFrame(const UtteranceInfo& u, float interval) {
    return (EndBlock(u, interval) + 3) * kBlock;
}

std::vector<int16_t> ExpectedLoudspeaker(const std::vector<int16_t>& input, const UtteranceInfo& u,
                                         float speed, float gain, int plays, float interval) {
    const std::vector<int16_t> play =
        ExpectedPlay(input, u.phraseStart, u.phraseLength, speed, gain);
    const int gap = UtteranceDetector::EndSilence(kRate, interval);
    std::vector<int16_t> expected(FirstPlayFrame(u, interval), 0);
    for (int n = 0; n < plays; ++n) {
        // The pause goes only between plays, so the result ends with the last play's samples.
        if (n > 0) {
            expected.insert(expected.end(), gap, 0);
        }
        expected.insert(expected.end(), play.begin(), play.end());
    }
    return expected;
}

std::vector<std::pair<int64_t, int64_t>> SoundRuns(const std::vector<int16_t>& v, int minGap) {
    std::vector<std::pair<int64_t, int64_t>> runs;
    int64_t last = -1;
    for (int64_t i = 0; i < static_cast<int64_t>(v.size()); ++i) {
        if (v[i] == 0) {
            continue;
        }
        // Splits at minGap or more zeros: with minGap 3, sounds at 0 and 4 make two runs, at 0 and
        // 3 one. The pairs are half-open, and silence gives no runs.
        if (runs.empty() || i - last > minGap) {
            runs.emplace_back(i, i + 1);
        }
        runs.back().second = i + 1;
        last = i;
    }
    return runs;
}

std::vector<int16_t> ReadWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path);
    }
    // Sized for all channels because the read counts frames, not samples; the mono check comes
    // after closing, so throwing leaves no file open.
    std::vector<int16_t> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    if (info.channels != 1) {
        throw std::runtime_error(path + " is not mono");
    }
    return samples;
}

std::vector<int16_t> LoadSpeech() {
    return ReadWav(MURMOVA_TEST_SPEECH);
}

}  // namespace murmova::test
