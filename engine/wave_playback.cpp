#include "engine/wave_playback.h"

#include <algorithm>
#include <climits>
#include <new>

#include "engine/audio_engine.h"
#include "engine/notification_target.h"
#include "engine/repeat_plan.h"
#include "engine/utterance_detector.h"

namespace murmova {

namespace {

// The repetition counter stops here, so that "∞" never reaches its end.
constexpr int kRepetitionCeiling = INT_MAX - 2;

}  // namespace

CWavePlayback::~CWavePlayback() {
    Close();
}

bool CWavePlayback::Open(CAudioEngine* engine) {
    if (OpenSteps(engine)) {
        return true;
    }
    Close();
    return false;
}

bool CWavePlayback::OpenSteps(CAudioEngine* engine) {
    Close();
    engine_ = engine;
    framesPerBuffer_ = engine->blockLength_;
    format_ = WaveFormat{engine->channels_, engine->sampleRate_};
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
    device_ = engine->devices().OpenOutput(format_, &CWavePlayback::OutputBlockHandler, this);
    if (!device_) {
        return false;
    }
    const uint32_t bytes = format_.BufferBytes(framesPerBuffer_);
    if (!buffers_.Allocate(kBufferCount, bytes)) {
        return false;
    }
    buffers_.Prepare(*device_);
    stop_.store(false);
    deviceMissing_ = false;
    repetitionsDone_ = 0;
    silenceWritten_ = 0;
    readPosition_ = 0;
    for (int i = 0; i < buffers_.count(); ++i) {
        buffers_.header(i).bufferLength = bytes;
        if (device_->Queue(&buffers_.header(i)) != WaveResult::kOk) {
            return false;
        }
    }
    return true;
}

void CWavePlayback::Close() {
    stop_.store(true);
    if (device_) {
        std::lock_guard lock(lock_);
        buffers_.TakeBack(*device_);
    }
    // Outside the lock: the device's close waits until no handler runs, and a
    // handler may be waiting for the lock. It gives back whatever a stalled
    // device still held, so the buffers are freed only after it.
    if (device_) {
        device_->Close();
        device_.reset();
    }
    buffers_.Free();
    stretcher_.Destroy();
    channelTable_.reset();
    channelBuffers_.reset();
}

void CWavePlayback::OutputBlockHandler(void* instance, WaveHeader* header) {
    auto* self = static_cast<CWavePlayback*>(instance);
    if (self->stop_.load()) {
        return;
    }
    std::lock_guard lock(self->lock_);
    if (self->stop_.load()) {
        return;
    }
    const bool deviceMissing = (header->flags.load() & kWaveHeaderNoDevice) != 0;
    const bool playing = self->Refill(header->data);
    if (!self->stop_.load()) {
        header->bufferLength = self->format_.BufferBytes(self->framesPerBuffer_);
        self->device_->Queue(header);
    }
    if (deviceMissing != self->deviceMissing_) {
        self->deviceMissing_ = deviceMissing;
        self->engine_->ReportDevice(CAudioEngine::kOutputMissing, deviceMissing);
    }
    if (self->engine_->target_ != nullptr) {
        // Without a device nothing is heard: the indicator stays dark.
        self->engine_->target_->PostNotification(WM_PLAYBACK_STATE,
                                                 playing && !deviceMissing ? 1 : 0);
    }
}

bool CWavePlayback::Refill(int16_t* block) {
    CAudioEngine& engine = *engine_;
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
