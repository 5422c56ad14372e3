/*
 * Decodes a sound file, averages its channels to mono, resamples when the rate differs from 44100
 * Hz, and hands out 16-bit samples on demand. Read drains ready_ and calls Refill once it is
 * empty; Refill runs ReadPiece, then the converter if there is one, then Convert. Cursors into
 * ready_ and mono_ and two end flags carry the position between calls, so an object makes one
 * forward pass.
 */
#include "tools/sound_input.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace murmova {

namespace {

// Samples (all channels) read from the file at a time, and frames converted at a time.
constexpr size_t kPieceSamples = 16384;
constexpr size_t kConvertedFrames = 16384;

// Runs before mixing and resampling, since one NaN would spread through the sums and the
// converter's filter. Finite values beyond full scale pass through and are clamped in ToSample.
float Sanitised(float x) {
    if (std::isnan(x)) {
        return 0.0f;
    }
    if (std::isinf(x)) {
        return x > 0 ? 1.0f : -1.0f;
    }
    return x;
}

int16_t ToSample(float x) {
    // Clamped before the conversion, which is undefined beyond int16_t's range
    // (NaN, compared false, lands on the low end and is then replaced). Adding
    // and subtracting 1.5 * 2^23 rounds to the nearest integer, ties to even,
    // as lrint does, without a library call.
    float v = x * 32768.0f;
    v = v > -32768.0f ? v : -32768.0f;
    v = v < 32767.0f ? v : 32767.0f;
    // Floats from 2^23 to 2^24 are spaced 1 apart, so the sum drops the fraction: 1.6384 becomes
    // 12582914, then 2. Compiler options that let float sums be reordered would break this.
    const float rounded = (v + 12582912.0f) - 12582912.0f;
    return std::isnan(x) ? int16_t{0} : static_cast<int16_t>(rounded);
}

}  // namespace

SoundInput::SoundInput(const std::string& path) : path_(path) {
    SF_INFO info{};
    file_.reset(sf_open(path.c_str(), SFM_READ, &info));
    if (file_ == nullptr) {
        throw std::runtime_error("cannot read '" + path + "': " + sf_strerror(nullptr));
    }
    channels_ = std::max(info.channels, 1);
    const bool known = info.frames > 0 && info.frames < SF_COUNT_MAX && info.samplerate > 0;
    // Computed in double so the product cannot overflow; the fraction is dropped: 1000 frames at
    // 48000 Hz give 918.75, stored as 918.
    frames_ =
        known
            ? static_cast<int64_t>(static_cast<double>(info.frames) * kSampleRate / info.samplerate)
            : -1;
    if (info.samplerate != kSampleRate) {
        ratio_ = static_cast<double>(kSampleRate) / info.samplerate;
        int error = 0;
        if (info.samplerate > 0 && src_is_valid_ratio(ratio_)) {
            // One channel is enough, because ReadPiece mixes before conversion.
            converter_.reset(src_new(SRC_SINC_BEST_QUALITY, 1, &error));
        }
        if (converter_ == nullptr) {
            throw std::runtime_error("cannot convert '" + path + "' from " +
                                     std::to_string(info.samplerate) + " Hz to 44100 Hz" +
                                     (error != 0 ? std::string(": ") + src_strerror(error) : ""));
        }
        converted_.resize(kConvertedFrames);
    }
    // Holds whole frames only: 6 channels give 2730 frames, 16380 samples.
    interleaved_.resize(std::max<size_t>(kPieceSamples / channels_, 1) * channels_);
    mono_.reserve(interleaved_.size() / channels_);
    // Sized for the larger source, mixed or converted, because Convert writes without a bounds
    // check.
    ready_.resize(std::max(mono_.capacity(), converted_.size()));
    if (!Refill()) {
        throw std::runtime_error("'" + path + "' holds no audio");
    }
}

int SoundInput::Read(int16_t* out, int frames) {
    int done = 0;
    while (done < frames) {
        if (readyUsed_ == readyCount_ && !Refill()) {
            break;
        }
        const int n = static_cast<int>(std::min<size_t>(frames - done, readyCount_ - readyUsed_));
        std::copy_n(ready_.data() + readyUsed_, n, out + done);
        readyUsed_ += n;
        done += n;
    }
    return done;
}

void SoundInput::ReadPiece() {
    const sf_count_t want = static_cast<sf_count_t>(interleaved_.size()) / channels_;
    const sf_count_t got = sf_readf_float(file_.get(), interleaved_.data(), want);
    // Only a read that yields nothing marks the end; a short piece does not.
    if (got <= 0) {
        mono_.clear();
        fileEnded_ = true;
        return;
    }
    mono_.resize(static_cast<size_t>(got));
    const float* in = interleaved_.data();
    for (float& out : mono_) {
        float sum = 0.0f;
        for (int c = 0; c < channels_; ++c) {
            sum += Sanitised(*in++);
        }
        out = sum / static_cast<float>(channels_);
    }
}

void SoundInput::Convert(const float* in, long frames) {
    std::transform(in, in + frames, ready_.begin(), ToSample);
    readyCount_ = static_cast<size_t>(frames);
    readyUsed_ = 0;
}

bool SoundInput::Refill() {
    readyCount_ = 0;
    readyUsed_ = 0;
    // Loops because the converter can take input before it yields any output.
    while (readyCount_ == 0) {
        if (converter_ == nullptr) {
            if (fileEnded_) {
                return false;
            }
            ReadPiece();
            Convert(mono_.data(), static_cast<long>(mono_.size()));
            continue;
        }
        if (converterEnded_) {
            return false;
        }
        // ReadPiece overwrites mono_, so the converter must have used all of it first.
        if (monoUsed_ == mono_.size() && !fileEnded_) {
            ReadPiece();
            monoUsed_ = 0;
        }
        SRC_DATA data{};
        data.data_in = mono_.data() + monoUsed_;
        data.input_frames = static_cast<long>(mono_.size() - monoUsed_);
        data.data_out = converted_.data();
        data.output_frames = static_cast<long>(converted_.size());
        data.src_ratio = ratio_;
        data.end_of_input = fileEnded_ ? 1 : 0;
        if (const int error = src_process(converter_.get(), &data); error != 0) {
            throw std::runtime_error("cannot convert '" + path_ +
                                     "' to 44100 Hz: " + src_strerror(error));
        }
        monoUsed_ += static_cast<size_t>(data.input_frames_used);
        // After the last input the converter still holds a tail, so the end comes only when a call
        // yields nothing more.
        converterEnded_ = fileEnded_ && monoUsed_ == mono_.size() && data.output_frames_gen == 0;
        Convert(converted_.data(), data.output_frames_gen);
    }
    return true;
}

}  // namespace murmova
