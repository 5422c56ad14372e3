// An hour of use on the free-running simulated device: tones of random length, pitch and
// loudness with random pauses, the five parameters changed at random moments from a thread of
// their own (as the interface changes them), every repetition setting in turn. The witness is
// the loudspeaker: each play of a phrase is one run of sound, and the engine writes at least
// 0.1 s of digital silence between two plays.
//
// MURMOVA_SOAK_SECONDS sets the seconds of sound (default an hour), MURMOVA_SOAK_SEED the seed of
// everything random (printed on every run, so that a failure can be run again).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stretcher/time_stretcher.h"
#include "tests/engine/counting_new.h"
#include "tests/engine/engine_harness.h"

namespace murmova::test {
namespace {

using namespace std::chrono_literals;

// The microphone hears a noise floor of ±kFloor throughout: below every start level (-30 dB at
// the lowest), yet loud enough for the stretcher to render it from volume kAudibleVolume on, so
// that a whole phrase plays as one unbroken run of sound.
constexpr int kFloor = 300;
constexpr int kAudibleVolume = 20;
// Zeros that part two runs of sound; the pause between two repetitions is at least 4410.
constexpr int kRunGap = 2000;
// Output blocks queued ahead of the one a refill writes: the refill in clock tick k writes
// output block k + 3.
constexpr int64_t kQueued = 3;
constexpr int kEndless = INT_MAX;

// What each repeat setting asks for, written out here rather than taken from the engine.
int Repetitions(int repeat) {
    return repeat < 10 ? repeat + 1 : repeat == 10 ? kEndless : 5;
}

int64_t FromEnvironment(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && text[0] != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

// splitmix64: a noise sample that depends on its frame alone, however the blocks fall.
uint64_t Scramble(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double LogUniform(std::mt19937_64& rng, double low, double high) {
    return low * std::pow(high / low, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

// The microphone's signal: the floor, and tones of 0.1 to 70 s after pauses of 0.05 to 60 s.
class Speaker {
  public:
    Speaker(uint64_t seed, int64_t frames) : seed_(seed) {
        std::mt19937_64 rng(seed);
        for (int64_t at = 0; at < frames;) {
            // Half of the pauses short (the speaker goes on), half long (the speaker listens).
            const bool listens = std::bernoulli_distribution(0.5)(rng);
            at += static_cast<int64_t>(
                (listens ? LogUniform(rng, 3.0, 60.0) : LogUniform(rng, 0.05, 3.0)) * kRate);
            const auto length = static_cast<int64_t>(LogUniform(rng, 0.1, 70.0) * kRate);
            const double frequency = LogUniform(rng, 100.0, 2000.0);
            const double amplitude = LogUniform(rng, 0.05, 0.95);
            tones_.push_back(
                {at, at + length, 2.0 * std::numbers::pi * frequency / kRate, amplitude * 32767.0});
            at += length;
        }
    }

    // Frames come in order, on the clock's thread.
    void Fill(int64_t first, int16_t* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            const int64_t f = first + i;
            while (next_ < tones_.size() && tones_[next_].end <= f) {
                ++next_;
            }
            double value =
                static_cast<double>(Scramble(seed_ ^ static_cast<uint64_t>(f)) % (2 * kFloor + 1)) -
                kFloor;
            if (next_ < tones_.size() && tones_[next_].start <= f) {
                const Tone& tone = tones_[next_];
                value += tone.amplitude * std::sin(tone.step * static_cast<double>(f - tone.start));
            }
            out[i] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
        }
    }

    // Tones that begin before `frame`.
    int TonesBefore(int64_t frame) const {
        return static_cast<int>(std::count_if(tones_.begin(), tones_.end(),
                                              [&](const Tone& t) { return t.start < frame; }));
    }

  private:
    struct Tone {
        int64_t start;
        int64_t end;
        double step;       // radians per frame
        double amplitude;  // in sample units
    };

    const uint64_t seed_;
    std::vector<Tone> tones_;
    size_t next_ = 0;
};

// Every notification, one entry per block, and every published utterance with the input
// block that published it; all of it allocated up front. Each log has one writer, the thread
// of its side.
class SoakTarget : public NotificationTarget {
  public:
    struct Published {
        UtteranceInfo info;
        int64_t block;  // the input block in which it was published
    };

    SoakTarget(int64_t blocks, int utterances)
        : recording_(blocks), playback_(blocks), published_(utterances) {}

    void PostNotification(int code, int lParam) override {
        if (lParam != 0 && lParam != 1) {
            malformed.fetch_add(1);
        }
        if (code == WM_RECORDING_STATE) {
            Add(recording_, recordingCount_, lParam);
        } else if (code == WM_PLAYBACK_STATE) {
            Add(playback_, playbackCount_, lParam);
        } else if (code == WM_ROOM_TOO_LOUD) {
            // Posted by the capture side only when it changes.
            if (lParam == roomTooLoud_) {
                malformed.fetch_add(1);
            }
            roomTooLoud_ = lParam;
        } else {
            malformed.fetch_add(1);
        }
    }

    void OnUtterance(const UtteranceInfo& info) override {
        const int n = publishedCount_.load(std::memory_order_relaxed);
        if (n == static_cast<int>(published_.size())) {
            overflow.store(true);
            return;
        }
        // Called before the block's own recording notification: the count is its index.
        published_[n] = {info, recordingCount_.load(std::memory_order_relaxed)};
        publishedCount_.store(n + 1, std::memory_order_release);
    }

    int PublishedCount() const { return publishedCount_.load(std::memory_order_acquire); }
    const Published& PublishedPhrase(int n) const { return published_[n]; }
    int64_t RecordingCount() const { return recordingCount_.load(std::memory_order_acquire); }
    int64_t PlaybackCount() const { return playbackCount_.load(std::memory_order_acquire); }
    bool Recording(int64_t block) const { return recording_[block] != 0; }
    bool Playing(int64_t refill) const { return playback_[refill] != 0; }

    std::atomic<int> malformed{0};
    std::atomic<bool> overflow{false};  // more utterances than expected

  private:
    // Blocks beyond the log (played while the engine closes after the run) are not needed.
    void Add(std::vector<uint8_t>& log, std::atomic<int64_t>& count, int value) {
        const int64_t n = count.load(std::memory_order_relaxed);
        if (n == static_cast<int64_t>(log.size())) {
            return;
        }
        log[n] = static_cast<uint8_t>(value);
        count.store(n + 1, std::memory_order_release);
    }

    std::vector<uint8_t> recording_;
    std::vector<uint8_t> playback_;
    std::atomic<int64_t> recordingCount_{0};
    std::atomic<int64_t> playbackCount_{0};
    std::vector<Published> published_;
    std::atomic<int> publishedCount_{0};
    // The room's advice as last posted (by the capture side alone).
    int roomTooLoud_ = 0;
};

// Counts the runs of sound the loudspeaker plays for each published phrase. The output blocks
// from the one its publication can first reach (kQueued after the publishing block) up to the
// next phrase's first belong to it: a phrase still sounding then was not stopped in time.
class Loudspeaker {
  public:
    Loudspeaker(const SoakTarget& target, int utterances)
        : target_(target), runs_(utterances), lastSound_(utterances, -1) {}

    // On the clock's thread, a block at a time.
    void Hear(int64_t first, const int16_t* samples, int frames) {
        const int64_t block = first / kBlock;
        const int published = target_.PublishedCount();
        while (next_ < published && target_.PublishedPhrase(next_).block + kQueued <= block) {
            phrase_ = next_++;
            inRun_ = false;
        }
        for (int i = 0; i < frames; ++i) {
            if (samples[i] == 0) {
                ++zeros_;
                continue;
            }
            if (!inRun_ || zeros_ > kRunGap) {
                ++(phrase_ < 0 ? strays_ : runs_[phrase_]);
            }
            if (phrase_ >= 0) {
                lastSound_[phrase_] = first + i;
            }
            inRun_ = true;
            zeros_ = 0;
        }
        heard_.store(first + frames, std::memory_order_release);
    }

    // Frames played so far.
    const std::atomic<int64_t>& Heard() const { return heard_; }
    // The following are read once the engine is closed.
    int Runs(int phrase) const { return runs_[phrase]; }
    int64_t LastSound(int phrase) const { return lastSound_[phrase]; }
    int Strays() const { return strays_; }

  private:
    const SoakTarget& target_;
    std::vector<int> runs_;
    std::vector<int64_t> lastSound_;
    int strays_ = 0;  // runs before any phrase was published
    int next_ = 0;
    int phrase_ = -1;
    bool inRun_ = false;
    int64_t zeros_ = 0;
    std::atomic<int64_t> heard_{0};
};

enum Parameter { kSpeed, kInterval, kRepeat, kThreshold, kVolume, kParameterCount };

// A change of one parameter: it may reach the loudspeaker from output block firstBlock on and
// has reached it by lastBlock. Floats are logged in tenths.
struct Change {
    Parameter parameter;
    int value;
    int64_t firstBlock;
    int64_t lastBlock;
};

// Changes the parameters from a thread of its own at random moments of device time: speed,
// interval and threshold every 0.5 to 30 s, the volume every 2 to 60 s (now and then below
// kAudibleVolume), the repeat setting about 26 times in the run, every setting in turn.
class ParameterChanger {
  public:
    ParameterChanger(Params& params, const std::atomic<int64_t>& heard, uint64_t seed,
                     int64_t seconds)
        : params_(params), heard_(heard), rng_(seed ^ 0xC4A9u), repeatSpacing_(seconds / 26.0) {
        changes_.reserve(static_cast<size_t>(seconds) * 8 + 64);
        for (int i = 0; i < static_cast<int>(repeats_.size()); ++i) {
            repeats_[i] = i;
        }
        std::shuffle(repeats_.begin(), repeats_.end(), rng_);
        initialRepeat_ = repeats_[0];
        params_.repeat = initialRepeat_;
        for (int p = 0; p < kParameterCount; ++p) {
            Schedule(static_cast<Parameter>(p), 0);
        }
    }
    ~ParameterChanger() { Stop(); }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int InitialRepeat() const { return initialRepeat_; }
    // Read after Stop.
    const std::vector<Change>& Changes() const { return changes_; }

  private:
    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng_);
    }
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    void Schedule(Parameter p, int64_t from) {
        double seconds = 0;
        switch (p) {
            case kRepeat:
                seconds = repeatSpacing_ * Uniform(0.5, 1.5);
                break;
            case kVolume:
                seconds = Uniform(2.0, 60.0);
                break;
            default:
                seconds = Uniform(0.5, 30.0);
        }
        due_[p] = from + static_cast<int64_t>(seconds * kRate);
    }

    int Set(Parameter p) {
        switch (p) {
            case kSpeed: {
                const int tenths = Pick(10, 60);
                params_.speed.store(static_cast<float>(tenths) / 10.0f, std::memory_order_relaxed);
                return tenths;
            }
            case kInterval: {
                const int tenths = Pick(1, 20);
                params_.interval.store(static_cast<float>(tenths) / 10.0f,
                                       std::memory_order_relaxed);
                return tenths;
            }
            case kRepeat: {
                if (++repeatIndex_ == static_cast<int>(repeats_.size())) {
                    repeatIndex_ = 0;
                    std::shuffle(repeats_.begin(), repeats_.end(), rng_);
                }
                params_.repeat.store(repeats_[repeatIndex_], std::memory_order_relaxed);
                return repeats_[repeatIndex_];
            }
            case kThreshold: {
                const int threshold = Pick(0, 50);
                params_.threshold.store(threshold, std::memory_order_relaxed);
                return threshold;
            }
            default: {
                const int volume =
                    Pick(0, 19) == 0 ? Pick(0, kAudibleVolume - 1) : Pick(kAudibleVolume, 200);
                params_.volume.store(volume, std::memory_order_relaxed);
                return volume;
            }
        }
    }

    void Run() {
        while (!stop_.load()) {
            const auto p =
                static_cast<Parameter>(std::min_element(due_.begin(), due_.end()) - due_.begin());
            while (!stop_.load() && heard_.load(std::memory_order_acquire) < due_[p]) {
                std::this_thread::sleep_for(100us);
            }
            if (stop_.load() || changes_.size() == changes_.capacity()) {
                return;
            }
            // heard = (k + 1) blocks once the output has played block k: the refill of tick k,
            // which writes block k + 3, may still be to come, and the refill of tick k + 1 comes
            // after the change. One block more on each side for good measure.
            const int64_t before = heard_.load(std::memory_order_acquire) / kBlock;
            const int value = Set(p);
            const int64_t after = heard_.load(std::memory_order_acquire) / kBlock;
            changes_.push_back({p, value, before + kQueued - 2, after + kQueued + 1});
            Schedule(p, due_[p]);
        }
    }

    Params& params_;
    const std::atomic<int64_t>& heard_;
    std::mt19937_64 rng_;
    const double repeatSpacing_;
    std::array<int, 13> repeats_{};
    int repeatIndex_ = 0;
    int initialRepeat_ = 0;
    std::array<int64_t, kParameterCount> due_{};
    std::vector<Change> changes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The values a parameter may have had while output blocks first to last played: the one in
// effect at first, and every change that may have come into effect by last.
std::vector<int> ValuesDuring(const std::vector<Change>& changes, Parameter parameter, int initial,
                              int64_t first, int64_t last) {
    int current = initial;
    std::vector<int> values;
    for (const Change& change : changes) {
        if (change.parameter != parameter) {
            continue;
        }
        if (change.lastBlock < first) {
            current = change.value;
        } else if (change.firstBlock <= last) {
            values.push_back(change.value);
        }
    }
    values.push_back(current);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (const int v : values) {
        text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return text;
}

// Waits until the loudspeaker has played `frames`; false when it stops advancing for a minute
// (generous: the machine is shared).
bool WaitUntilPlayed(const std::atomic<int64_t>& heard, int64_t frames) {
    int64_t last = -1;
    auto progress = std::chrono::steady_clock::now();
    for (int64_t now; (now = heard.load()) < frames;) {
        if (now != last) {
            last = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > 60s) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(EngineSoak, EveryFinishedPhrasePlaysAsOftenAsItsSettingAsks) {
    const auto seed = static_cast<uint64_t>(FromEnvironment("MURMOVA_SOAK_SEED", 20261215));
    const int64_t seconds = std::max<int64_t>(FromEnvironment("MURMOVA_SOAK_SECONDS", 3600), 10);
    std::printf("soak: seed %llu, %lld s of sound\n", static_cast<unsigned long long>(seed),
                static_cast<long long>(seconds));
    std::fflush(stdout);
    const int64_t blocks = seconds * kRate / kBlock;
    // More than the run: the engine plays on until it is closed.
    const int64_t logBlocks = 2 * blocks;
    // At most one utterance every two blocks.
    const auto utterances = static_cast<int>(logBlocks / 2);

    Speaker speaker(seed, logBlocks * kBlock);
    SoakTarget target(logBlocks, utterances);
    Loudspeaker loudspeaker(target, utterances);
    Params params;
    ParameterChanger changer(params, loudspeaker.Heard(), seed, seconds);
    SimulatedAudio sim(SimulatedAudio::Mode::kFreeRunning);
    sim.SetSource(
        [&](int64_t first, int16_t* out, int frames) { speaker.Fill(first, out, frames); });
    sim.SetSink([&](int64_t first, const int16_t* samples, int frames) {
        loudspeaker.Hear(first, samples, frames);
    });
    CAudioEngine engine(&sim);
    InitStretchTables();

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.Open(&target, &params.volume, &params.threshold, &params.repeat,
                            &params.interval, &params.speed));
    changer.Start();
    const long allocationsBefore = g_allocations.load();
    const bool finished = WaitUntilPlayed(loudspeaker.Heard(), blocks * kBlock);
    const long allocations = g_allocations.load() - allocationsBefore;
    changer.Stop();
    engine.Close();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ASSERT_TRUE(finished) << "the sound stopped advancing at frame " << loudspeaker.Heard().load();
    EXPECT_EQ(allocations, 0) << "allocated after Open";
    EXPECT_EQ(sim.OpenDeviceCount(), 0);
    EXPECT_EQ(target.malformed.load(), 0);
    ASSERT_FALSE(target.overflow.load());
    ASSERT_GE(target.RecordingCount(), blocks);
    ASSERT_GE(target.PlaybackCount(), blocks);
    EXPECT_EQ(loudspeaker.Strays(), 0) << "sound before any phrase was published";

    const std::vector<Change>& changes = changer.Changes();
    int natural = 0;
    int interrupted = 0;
    int plays = 0;
    std::array<int, 13> exact{};  // phrases that ended by themselves under one setting, heard whole
    const int published = target.PublishedCount();
    for (int u = 0; u < published; ++u) {
        const SoakTarget::Published& phrase = target.PublishedPhrase(u);
        // The next utterance: the first input block after the publication that records.
        int64_t next = phrase.block + 1;
        while (next < target.RecordingCount() && !target.Recording(next)) {
            ++next;
        }
        const bool hasNext = next < target.RecordingCount();
        if (u + 1 < published) {
            EXPECT_EQ(next, target.PublishedPhrase(u + 1).info.detectedFrame / kBlock) << u;
        }
        // A phrase that ends by itself reports playing 0 at a refill after it began; refills
        // from the next utterance's block on may already find it gone.
        const int64_t unaffected = std::min(next, target.PlaybackCount());
        int64_t end = -1;
        bool began = false;
        for (int64_t i = phrase.block; i < unaffected && end < 0; ++i) {
            began = began || target.Playing(i);
            if (began && !target.Playing(i)) {
                end = i;
            }
        }
        const int64_t first = phrase.block + kQueued;
        const int64_t last = end >= 0 ? end + kQueued : next + kQueued + 1;
        const std::vector<int> repeats =
            ValuesDuring(changes, kRepeat, changer.InitialRepeat(), first, last);
        const std::vector<int> volumes = ValuesDuring(changes, kVolume, 100, first, last);
        int fewest = kEndless;
        int most = 0;
        for (const int r : repeats) {
            fewest = std::min(fewest, Repetitions(r));
            most = std::max(most, Repetitions(r));
        }
        const bool audible = volumes.front() >= kAudibleVolume;
        const int heard = loudspeaker.Runs(u);
        plays += heard;
        std::ostringstream about;
        about << "phrase " << u << " detected at frame " << phrase.info.detectedFrame << ", length "
              << phrase.info.phraseLength << ", published in block " << phrase.block
              << ", next utterance in block " << (hasNext ? next : -1)
              << ", playing ended at refill " << end << ", repeat " << Join(repeats) << ", volume "
              << Join(volumes) << ", plays heard " << heard;

        // Below kAudibleVolume the stretcher may silence the floor and split a play in two.
        if (audible) {
            EXPECT_LE(heard, most) << about.str();
        }
        if (end >= 0) {
            ++natural;
            EXPECT_NE(fewest, kEndless) << "an endless phrase ended: " << about.str();
            EXPECT_LT(loudspeaker.LastSound(u), (end + kQueued) * kBlock)
                << "sound after the end: " << about.str();
            if (audible) {
                EXPECT_GE(heard, fewest) << about.str();
                if (repeats.size() == 1) {
                    ++exact[repeats.front()];
                }
            }
        } else if (hasNext) {
            ++interrupted;
            // The recording clears the phrase in its first block; the refill of that tick or
            // the next finds it gone.
            EXPECT_LT(loudspeaker.LastSound(u), (next + kQueued + 1) * kBlock)
                << "not stopped by a newer utterance: " << about.str();
        }
    }

    int checked = 0;
    std::string perSetting;
    for (int r = 0; r < static_cast<int>(exact.size()); ++r) {
        checked += exact[r];
        perSetting += (r == 0 ? "" : " ") + std::to_string(exact[r]);
    }
    std::printf(
        "soak: %.1f s of wall time, %d tones, %d phrases published (%d ended by themselves, %d "
        "interrupted), %d plays heard, %zu parameter changes; phrases checked exactly per "
        "repeat setting: %s\n",
        wall, speaker.TonesBefore(blocks * kBlock), published, natural, interrupted, plays,
        changes.size(), perSetting.c_str());
    // The check must have had something to bite on.
    EXPECT_GE(checked, seconds / 300) << "too few phrases ended by themselves at one setting";
}

}  // namespace
}  // namespace murmova::test
