#include "engine/wave_playback.h"

#include <algorithm>
#include <climits>
#include <new>

#include "engine/audio_engine.h"
#include "engine/notification_target.h"

namespace murmova {

namespace {

// Repeat settings beyond the numbered ones.
constexpr int kRepeatEndless = 10;
constexpr int kRepeatSteps = 11;   // "S": each repetition 0.5 faster
constexpr int kRepeatScaled = 12;  // "X": each repetition a quarter of the speed faster
// The repetition counter stops here, so that "∞" never reaches its end.
constexpr int kRepetitionCeiling = INT_MAX - 2;

}  // namespace

int CWavePlayback::Repetitions(int repeat) {
    repeat = std::clamp(repeat, 0, kRepeatScaled);
    if (repeat < kRepeatEndless) {
        return repeat + 1;
    }
    return repeat == kRepeatEndless ? INT_MAX : 5;
}

bool CWavePlayback::Open(CAudioEngine* engine) {
    Close();
    engine_ = engine;
    framesPerBuffer_ = engine->blockLength_;
    format_ = WaveFormat{engine->channels_, engine->sampleRate_};
    repetitionsDone_ = 0;
    silenceWritten_ = 0;
    readPosition_ = 0;
    if (CreateStretcher() && side_.Open(engine, format_, framesPerBuffer_)) {
        return true;
    }
    Close();
    return false;
}

bool CWavePlayback::CreateStretcher() {
    try {
        if (!stretcher_.Create(format_.sampleRate, format_.channels, kMaxRatio)) {
            return false;
        }
        const int maxInput = stretcher_.MaxInput();
        channelBuffers_ = std::make_unique<std::unique_ptr<float[]>[]>(format_.channels);
        channelTable_ = std::make_unique<float*[]>(format_.channels);
        for (int c = 0; c < format_.channels; ++c) {
            channelBuffers_[c] = std::make_unique<float[]>(maxInput);
            channelTable_[c] = channelBuffers_[c].get();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CWavePlayback::Close() {
    side_.Close();
    stretcher_.Destroy();
    channelTable_.reset();
    channelBuffers_.reset();
}

bool CWavePlayback::Refill(int16_t* block) {
    CAudioEngine& engine = *engine_;
    const CAudioEngine::ReadyPhrase phrase = engine.TakePhrase();

    const int repeat = engine.repeat_->load(std::memory_order_relaxed);
    const int repetitions = Repetitions(repeat);
    float ratio = 1.0f / engine.speed_->load(std::memory_order_relaxed);
    const float gain = static_cast<float>(engine.volume_->load(std::memory_order_relaxed)) * 0.01f;
    const int pause = static_cast<int>(static_cast<float>(format_.sampleRate) *
                                           engine.interval_->load(std::memory_order_relaxed) +
                                       0.5f);
    const int fadeIn = format_.sampleRate / 50;
    const int fadeOut = 4 * fadeIn;
    const int channels = format_.channels;

    if (phrase.isNew) {
        repetitionsDone_ = 0;
        silenceWritten_ = 0;
        readPosition_ = 0;
    }
    const float n = static_cast<float>(std::max(repetitionsDone_, 0));
    if (std::clamp(repeat, 0, kRepeatScaled) == kRepeatSteps) {
        ratio = ratio / (1.0f + 0.5f * n * ratio);
    } else if (std::clamp(repeat, 0, kRepeatScaled) == kRepeatScaled) {
        ratio = ratio / (1.0f + 0.25f * n);
    }

    int t = 0;
    bool playing = false;
    while (phrase.store != nullptr && phrase.length != 0 && repetitionsDone_ < repetitions) {
        if (t == framesPerBuffer_) {
            return playing;  // the phrase goes on in the next block
        }
        playing = true;
        if (readPosition_ < phrase.length || stretcher_.Available() > 0) {
            if (readPosition_ == 0) {
                stretcher_.Reset();
            }
            if (stretcher_.Available() > 0) {
                const int m = std::min(stretcher_.Available(), framesPerBuffer_ - t);
                stretcher_.Read(block + static_cast<size_t>(t) * channels, m);
                t += m;
                continue;
            }
            const int k = std::min(phrase.length - readPosition_, stretcher_.MaxInput());
            phrase.store->ReadSpan(phrase.start + readPosition_, k, gain, channelTable_.get());
            for (int j = 0; j < k; ++j) {
                const int position = readPosition_ + j;
                const int remaining = phrase.length - position;
                float factor = 1.0f;
                if (position < fadeIn) {
                    factor *= static_cast<float>(position) / static_cast<float>(fadeIn);
                }
                if (remaining < fadeOut) {
                    factor *= static_cast<float>(remaining) / static_cast<float>(fadeOut);
                }
                for (int c = 0; c < channels; ++c) {
                    channelTable_[c][j] *= factor;
                }
            }
            stretcher_.Process(channelTable_.get(), ratio, k);
            readPosition_ += k;
            continue;
        }
        if (repetitionsDone_ >= repetitions - 1) {
            break;  // the last repetition has been played out
        }
        if (silenceWritten_ < pause) {
            const int w = std::min(pause - silenceWritten_, framesPerBuffer_ - t);
            std::fill_n(block + static_cast<size_t>(t) * channels,
                        static_cast<size_t>(w) * channels, int16_t{0});
            t += w;
            silenceWritten_ += w;
            continue;
        }
        if (repetitionsDone_ < kRepetitionCeiling) {
            ++repetitionsDone_;
        }
        silenceWritten_ = 0;
        readPosition_ = 0;
    }
    if (t < framesPerBuffer_) {
        if (phrase.store != nullptr) {
            engine.FinishPhrase();
        }
        std::fill(block + static_cast<size_t>(t) * channels,
                  block + static_cast<size_t>(framesPerBuffer_) * channels, int16_t{0});
    }
    return playing;
}

}  // namespace murmova
