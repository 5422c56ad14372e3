/*
 * Synthesises a spoken sentence, stretches it at eight speeds and checks the length, pitch and
 * loudness of what comes out. The speech is generated once for the suite and shared through static
 * pointers, with any error text kept for the test to assert on. The input is measured first and
 * each stretched copy is held against those figures, so the pitch and loudness limits are relative
 * to the input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "stretcher/time_map.h"
#include "stretcher/time_stretcher.h"
#include "tests/stretcher/signal_fixtures.h"
#include "tests/support/median_pitch.h"

namespace murmova {
namespace {

constexpr int kRate = 44100;
constexpr double kVoicedRms = 0.01;  // -40 dBFS
// Slow speech: at six times the speed its vowels still last several pitch periods,
// enough for the pitch measurement to find them.
constexpr int kWordsPerMinute = 70;

// An empty vector gives 0, because the divisor is held at 1 or more.
double Rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) {
        sum += v * v;
    }
    return std::sqrt(sum / std::max<size_t>(x.size(), 1));
}

class SpeechThroughStretcher : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        speech_ = new std::vector<float>(testing::GenerateSpeech(
            "Listen to the phrase, then say it again a little faster each time.", kWordsPerMinute,
            kRate, ".", &error));
        error_ = new std::string(error);
    }
    static void TearDownTestSuite() {
        delete speech_;
        delete error_;
    }
    static std::vector<float>* speech_;
    static std::string* error_;
};

std::vector<float>* SpeechThroughStretcher::speech_ = nullptr;
std::string* SpeechThroughStretcher::error_ = nullptr;

// At every playback speed the engine offers, speech comes out shorter by the speed
// as the time map says, at the same pitch and about the same loudness.
TEST_F(SpeechThroughStretcher, KeepsItsPitchAtEverySpeed) {
    ASSERT_TRUE(error_->empty()) << *error_;
    ASSERT_GT(speech_->size(), static_cast<size_t>(kRate)) << "expected over a second of speech";
    ASSERT_TRUE(InitStretchTables());
    int voiced_in = 0;
    const double pitch_in = testing::MedianPitch(*speech_, kRate, kVoicedRms, &voiced_in);
    ASSERT_GT(voiced_in, 20);
    ASSERT_GT(pitch_in, 70.0);
    const double rms_in = Rms(*speech_);

    TimeStretcher stretcher;
    ASSERT_TRUE(stretcher.Create(kRate, 1, 2));
    const int hop = stretcher.MaxInput();
    // A hop is rendered when the next one arrives, so the last hop, full or partial, never comes
    // out. Subtracting 1 drops it in both cases: with a hop of 1024, 3072 samples and 2500 samples
    // both give 2 rendered hops, or 2048 frames.
    const long long rendered = static_cast<long long>((speech_->size() - 1) / hop) * hop;
    for (float speed : {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        SCOPED_TRACE(speed);
        const float ratio = 1.0f / speed;
        const std::vector<int16_t> pcm = testing::StretchSignal(stretcher, *speech_, ratio);
        EXPECT_EQ(static_cast<long long>(pcm.size()), rendered * TimeMap::Step(ratio) / 65536);
        std::vector<float> out(pcm.size());
        std::transform(pcm.begin(), pcm.end(), out.begin(), [](int16_t s) { return s / 32768.0f; });

        int voiced_out = 0;
        const double pitch_out = testing::MedianPitch(out, kRate, kVoicedRms, &voiced_out);
        // The voiced count should shrink with the duration, and half of that is allowed to go
        // missing: 60 voiced in at speed 6 needs more than 5 out.
        EXPECT_GT(voiced_out, voiced_in / speed * 0.5);
        EXPECT_NEAR(pitch_out / pitch_in, 1.0, 0.04)
            << pitch_in << " Hz in, " << pitch_out << " out";
        const double level = Rms(out) / rms_in;
        EXPECT_GT(level, 0.7);
        EXPECT_LT(level, 1.4);
    }
}

}  // namespace
}  // namespace murmova
