#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "stretcher/time_map.h"
#include "stretcher/time_stretcher.h"
#include "tests/stretcher/signal_fixtures.h"

namespace murmova {
namespace {

constexpr int kRate = 44100;
constexpr int kDecimation = 4;  // pitch is measured at 11025 Hz
constexpr int kPitchRate = kRate / kDecimation;
// Slow speech: at six times the speed its vowels still last several pitch periods,
// enough for the pitch measurement to find them.
constexpr int kWordsPerMinute = 70;

// Median fundamental of the voiced 25 ms frames, by normalised autocorrelation
// between 70 and 400 Hz. Frames without a clear period or below -40 dBFS are
// left out; *voiced counts those kept.
double MedianPitch(const std::vector<float>& signal, int* voiced) {
    std::vector<float> x(signal.size() / kDecimation);
    for (size_t i = 0; i < x.size(); ++i) {
        float sum = 0.0f;
        for (int d = 0; d < kDecimation; ++d) {
            sum += signal[i * kDecimation + d];
        }
        x[i] = sum / kDecimation;
    }
    const int window = kPitchRate * 25 / 1000;
    const int min_lag = kPitchRate / 400, max_lag = kPitchRate / 70;
    std::vector<double> pitches;
    for (size_t start = 0; start + window + max_lag < x.size(); start += kPitchRate / 100) {
        const float* f = x.data() + start;
        double energy = 0.0;
        for (int i = 0; i < window; ++i) {
            energy += f[i] * f[i];
        }
        if (energy / window < 1e-4) {
            continue;
        }
        double best = 0.0;
        int best_lag = 0;
        for (int lag = min_lag; lag <= max_lag; ++lag) {
            double cross = 0.0, lagged = 0.0;
            for (int i = 0; i < window; ++i) {
                cross += f[i] * f[i + lag];
                lagged += f[i + lag] * f[i + lag];
            }
            const double r = cross / std::sqrt(energy * lagged + 1e-12);
            if (r > best) {
                best = r;
                best_lag = lag;
            }
        }
        if (best > 0.6) {
            pitches.push_back(static_cast<double>(kPitchRate) / best_lag);
        }
    }
    *voiced = static_cast<int>(pitches.size());
    if (pitches.empty()) {
        return 0.0;
    }
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    return pitches[pitches.size() / 2];
}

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
    const double pitch_in = MedianPitch(*speech_, &voiced_in);
    ASSERT_GT(voiced_in, 20);
    ASSERT_GT(pitch_in, 70.0);
    const double rms_in = Rms(*speech_);

    TimeStretcher stretcher;
    ASSERT_TRUE(stretcher.Create(kRate, 1, 2));
    const int hop = stretcher.MaxInput();
    const long long rendered = static_cast<long long>((speech_->size() - 1) / hop) * hop;
    for (float speed : {1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f}) {
        SCOPED_TRACE(speed);
        const float ratio = 1.0f / speed;
        const std::vector<int16_t> pcm = testing::StretchSignal(stretcher, *speech_, ratio);
        EXPECT_EQ(static_cast<long long>(pcm.size()), rendered * TimeMap::Step(ratio) / 65536);
        std::vector<float> out(pcm.size());
        std::transform(pcm.begin(), pcm.end(), out.begin(), [](int16_t s) { return s / 32768.0f; });

        int voiced_out = 0;
        const double pitch_out = MedianPitch(out, &voiced_out);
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
