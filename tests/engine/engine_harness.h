#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/parameter_record.h"
#include "engine/audio_engine.h"
#include "engine/notification_target.h"
#include "engine/simulated_audio.h"

namespace murmova::test {

constexpr int kBlock = CAudioEngine::kBlockLength;
constexpr int kRate = CAudioEngine::kSampleRate;

// The five parameters, at their defaults, where the engine reads them.
using Params = ParameterRecord;

// Logs every notification without allocating or blocking. Each log has a single
// writer (the device thread of its side); readers see the entries below count().
class RecordingTarget : public NotificationTarget {
  public:
    static constexpr int kCapacity = 1 << 15;

    struct Log {
        std::vector<uint8_t> values = std::vector<uint8_t>(kCapacity);
        std::atomic<int> count{0};
        void Add(int value);
        // Copy of the entries so far.
        std::vector<int> Snapshot() const;
    };

    RecordingTarget() { utterances_.resize(64); }

    void PostNotification(int code, int lParam) override;
    void OnUtterance(const UtteranceInfo& info) override;

    Log recording;
    Log playback;
    // WM_SOUND_DEVICE_STATE, posted only on a change.
    Log device;
    // WM_ROOM_TOO_LOUD, posted only on a change.
    Log roomTooLoud;
    // Codes other than the two, or lParams other than 0 and 1.
    std::atomic<int> malformed{0};
    std::vector<UtteranceInfo> Utterances() const;
    int Total() const { return recording.count.load() + playback.count.load(); }

  private:
    std::vector<UtteranceInfo> utterances_;
    std::atomic<int> utteranceCount_{0};
};

// Deterministic test signals, 16-bit mono at 44100 Hz.
class Signal {
  public:
    // A faint noise floor (about -72 dB), so that played audio is never exactly 0.
    Signal& Quiet(int frames);
    Signal& Tone(int frames, double frequency, double amplitude);
    // White noise, uniform between -amplitude and amplitude (full scale 1.0).
    Signal& Noise(int frames, double amplitude);
    Signal& Constant(int frames, int16_t value);
    Signal& Append(const std::vector<int16_t>& samples);
    const std::vector<int16_t>& Samples() const { return samples_; }
    int Size() const { return static_cast<int>(samples_.size()); }

  private:
    std::vector<int16_t> samples_;
    uint32_t seed_ = 12345;
};

// The engine on a stepped simulated device: input from a vector, the
// loudspeaker's output into a vector of fixed size (no allocation while stepping).
class SteppedEngine {
  public:
    SteppedEngine(std::vector<int16_t> input, int outputFrames);
    ~SteppedEngine();

    bool Open();
    void Step(int ticks = 1) { sim.Step(ticks); }
    int64_t Ticks() const { return sim.Ticks(); }

    SimulatedAudio sim{SimulatedAudio::Mode::kStepped};
    Params params;
    RecordingTarget target;
    CAudioEngine engine{&sim};
    std::vector<int16_t> input;
    std::vector<int16_t> output;
};

// What the playback side plays for one repetition of a phrase of input at a
// constant speed: the stretcher fed in chunks of MaxInput frames, scaled by
// gain, faded in over 20 ms and out over 80 ms, each chunk's output read out
// before the next goes in.
std::vector<int16_t> ExpectedPlay(const std::vector<int16_t>& input, int64_t start, int length,
                                  float speed, float gain);

// The input block in which an utterance ended: the one holding its (S + 1)-th
// quiet frame.
int64_t EndBlock(const UtteranceInfo& u, float interval);
// A phrase published while input block b is handled is taken by the refill of
// the same clock tick, which plays three blocks later (behind the two queued).
int64_t FirstPlayFrame(const UtteranceInfo& u, float interval);
// What the loudspeaker plays for utterance u at a constant speed: silence up to
// FirstPlayFrame, then plays copies of ExpectedPlay with exactly the interval
// of silence between them.
std::vector<int16_t> ExpectedLoudspeaker(const std::vector<int16_t>& input, const UtteranceInfo& u,
                                         float speed, float gain, int plays, float interval);
// Runs of nonzero samples separated by more than minGap zeros: [start, end).
std::vector<std::pair<int64_t, int64_t>> SoundRuns(const std::vector<int16_t>& v, int minGap);

// Speech made by espeak-ng at build time (44100 Hz mono, no dither).
std::vector<int16_t> LoadSpeech();
std::vector<int16_t> ReadWav(const std::string& path);

}  // namespace murmova::test
