#include "engine/wave_playback.h"

#include <algorithm>
#include <climits>
#include <new>

#include "engine/audio_engine.h"
#include "engine/repeat_plan.h"
#include "engine/utterance_detector.h"

namespace murmova {

namespace {

// The repetition counter stops here, so that "∞" never reaches its end.
constexpr int kRepetitionCeiling = INT_MAX - 2;

}  // namespace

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

bool CWavePlayback::PlayBlock(int16_t* block) {
    if (!Refill(block)) {
        // Silence that nothing waits for, which a device may hold back unplayed:
        // the gate takes what it does not get as silence, and places the next
        // sound where the device says it sounds.
        engine_->echoGate_.Pause();
        return false;
    }
    const WaveTiming timing = side_.Timing();
    engine_->echoGate_.Play(timing.now + timing.latency, block, framesPerBuffer_, format_.channels);
    return true;
}

bool CWavePlayback::Refill(int16_t* block) {
    CAudioEngine& engine = *engine_;
    if (engine.paused_.load(std::memory_order_relaxed)) {
        // Pausing silences the phrase from this block on, as speaking does, and
        // forgets it: it is not played after the pause.
        engine.ClearReadyPhrase();
        WriteSilence(block, 0, framesPerBuffer_);
        return false;
    }
    const CAudioEngine::ReadyPhrase phrase = engine.TakePhrase();
    if (phrase.isNew) {
        repetitionsDone_ = 0;
        silenceWritten_ = 0;
        readPosition_ = 0;
    }
    const int repeat = engine.repeat_->load(std::memory_order_relaxed);
    const int plays = RepeatPlays(repeat);
    // Read once per block, as every parameter is: a play that starts inside the block
    // keeps the speed of the play before it up to the block's end.
    const float ratio = PlayRatio(repeat);
    const float gain = static_cast<float>(engine.volume_->load(std::memory_order_relaxed)) * 0.01f;
    // The pause between two plays is as long as the quiet that ends an utterance.
    const int pause = UtteranceDetector::EndSilence(
        format_.sampleRate, engine.interval_->load(std::memory_order_relaxed));

    int t = 0;
    bool playing = false;
    while (phrase.store != nullptr && phrase.length != 0 && repetitionsDone_ < plays) {
        if (t == framesPerBuffer_) {
            return playing;  // the phrase goes on in the next block
        }
        playing = true;
        if (readPosition_ < phrase.length || stretcher_.Available() > 0) {
            t = PlayOn(phrase, ratio, gain, block, t);
        } else if (repetitionsDone_ >= plays - 1) {
            break;  // the last repetition has been played out
        } else if (silenceWritten_ < pause) {
            t = WritePause(pause, block, t);
        } else {
            NextRepetition();
        }
    }
    if (t < framesPerBuffer_) {
        if (phrase.store != nullptr) {
            engine.FinishPhrase();
        }
        WriteSilence(block, t, framesPerBuffer_ - t);
    }
    return playing;
}

float CWavePlayback::PlayRatio(int repeat) const {
    const float speed = engine_->speed_->load(std::memory_order_relaxed);
    return 1.0f / RepeatSpeed(repeat, speed, repetitionsDone_);
}

int CWavePlayback::PlayOn(const CAudioEngine::ReadyPhrase& phrase, float ratio, float gain,
                          int16_t* block, int t) {
    if (readPosition_ == 0) {
        stretcher_.Reset();  // each repetition starts afresh
    }
    if (stretcher_.Available() > 0) {
        const int m = std::min(stretcher_.Available(), framesPerBuffer_ - t);
        stretcher_.Read(block + static_cast<size_t>(t) * format_.channels, m);
        return t + m;
    }
    Feed(phrase, ratio, gain);
    return t;
}

void CWavePlayback::Feed(const CAudioEngine::ReadyPhrase& phrase, float ratio, float gain) {
    const int k = std::min(phrase.length - readPosition_, stretcher_.MaxInput());
    phrase.store->ReadSpan(phrase.start + readPosition_, k, gain, channelTable_.get());
    ApplyFades(phrase.length, k);
    stretcher_.Process(channelTable_.get(), ratio, k);
    readPosition_ += k;
}

void CWavePlayback::ApplyFades(int length, int k) {
    const int fadeIn = format_.sampleRate / 50;
    const int fadeOut = 4 * fadeIn;
    for (int j = 0; j < k; ++j) {
        const int position = readPosition_ + j;
        const int remaining = length - position;
        float factor = 1.0f;
        if (position < fadeIn) {
            factor *= static_cast<float>(position) / static_cast<float>(fadeIn);
        }
        if (remaining < fadeOut) {
            factor *= static_cast<float>(remaining) / static_cast<float>(fadeOut);
        }
        for (int c = 0; c < format_.channels; ++c) {
            channelTable_[c][j] *= factor;
        }
    }
}

int CWavePlayback::WritePause(int pause, int16_t* block, int t) {
    const int w = std::min(pause - silenceWritten_, framesPerBuffer_ - t);
    WriteSilence(block, t, w);
    silenceWritten_ += w;
    return t + w;
}

void CWavePlayback::NextRepetition() {
    if (repetitionsDone_ < kRepetitionCeiling) {
        ++repetitionsDone_;
    }
    silenceWritten_ = 0;
    readPosition_ = 0;
}

void CWavePlayback::WriteSilence(int16_t* block, int t, int frames) const {
    std::fill_n(block + static_cast<size_t>(t) * format_.channels,
                static_cast<size_t>(frames) * format_.channels, int16_t{0});
}

}  // namespace murmova
