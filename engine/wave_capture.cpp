#include "engine/wave_capture.h"

#include "engine/audio_engine.h"
#include "engine/notification_target.h"

namespace murmova {

CWaveCapture::~CWaveCapture() {
    Close();
}

bool CWaveCapture::Open(CAudioEngine* engine) {
    if (OpenSteps(engine)) {
        return true;
    }
    Close();
    return false;
}

bool CWaveCapture::OpenSteps(CAudioEngine* engine) {
    Close();
    engine_ = engine;
    framesPerBuffer_ = engine->blockLength_;
    format_ = WaveFormat{engine->channels_, engine->sampleRate_};
    if (!detector_.Allocate(format_.sampleRate)) {
        return false;
    }
    device_ = engine->devices().OpenInput(format_, &CWaveCapture::InputBlockHandler, this);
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
    detector_.ResetState();
    blocksHeard_ = 0;
    for (int i = 0; i < buffers_.count(); ++i) {
        device_->Queue(&buffers_.header(i));
    }
    return device_->Start() == WaveResult::kOk;
}

void CWaveCapture::Close() {
    stop_.store(true);
    if (device_) {
        std::lock_guard lock(lock_);
        buffers_.TakeBack(*device_);
    }
    // The device is closed outside the lock: its close waits until no handler
    // runs, and a handler may be waiting for the lock. It gives back whatever a
    // stalled device still held, so the buffers are freed only after it.
    if (device_) {
        device_->Stop();
        device_->Close();
        device_.reset();
    }
    buffers_.Free();
    detector_.Release();
}

void CWaveCapture::InputBlockHandler(void* instance, WaveHeader* header) {
    auto* self = static_cast<CWaveCapture*>(instance);
    if (self->stop_.load()) {
        return;
    }
    std::lock_guard lock(self->lock_);
    if (self->stop_.load()) {
        return;
    }
    self->ProcessBlock(header->data, (header->flags.load() & kWaveHeaderNoDevice) != 0);
    if (!self->stop_.load()) {
        self->device_->Queue(header);
    }
}

void CWaveCapture::ProcessBlock(const int16_t* samples, bool deviceMissing) {
    CAudioEngine& engine = *engine_;
    const float startLevel =
        UtteranceDetector::StartLevel(engine.threshold_->load(std::memory_order_relaxed));
    const int endSilence = UtteranceDetector::EndSilence(
        format_.sampleRate, engine.interval_->load(std::memory_order_relaxed));
    const UtteranceDetector::BlockResult block = detector_.Process(
        samples, framesPerBuffer_, format_.channels, startLevel, endSilence, engine.capacity_);

    CPhraseStore* const finished = &engine.stores_[engine.currentStore_];
    if (block.ended) {
        finished->WriteBlock(engine.nextBlock_, samples);
        engine.currentStore_ = 1 - engine.currentStore_;
        engine.nextBlock_ = 0;
    }
    if (!block.recordingNow) {
        engine.nextBlock_ = 0;
    }
    if (block.recordingNow && !block.wasRecording) {
        engine.utteranceStartBlock_ = engine.nextBlock_;
        detectionBlock_ = blocksHeard_;
    }
    engine.stores_[engine.currentStore_].WriteBlock(engine.nextBlock_, samples);
    ++engine.nextBlock_;

    if (block.ended) {
        const int end =
            engine.utteranceStartBlock_ * framesPerBuffer_ + block.startOffset + block.length;
        int start = end - engine.preRoll_ - block.length;
        if (start <= 0) {
            start = 0;
        }
        const int length = end - start > 0 ? end - start : 0;
        engine.PublishPhrase(finished, start, length);
        if (engine.target_ != nullptr) {
            UtteranceInfo info;
            info.detectedFrame = detectionBlock_ * framesPerBuffer_ + block.startOffset;
            info.endFrame = info.detectedFrame + block.length;
            info.phraseStart = info.endFrame - length;
            info.phraseLength = length;
            engine.target_->OnUtterance(info);
        }
    } else if (block.recordingNow) {
        engine.ClearReadyPhrase();
    }
    ++blocksHeard_;
    if (deviceMissing != deviceMissing_) {
        deviceMissing_ = deviceMissing;
        engine.ReportDevice(CAudioEngine::kInputMissing, deviceMissing);
    }
    if (engine.target_ != nullptr) {
        // Without a device the indicator stays dark, whatever the silence does.
        engine.target_->PostNotification(WM_RECORDING_STATE,
                                         block.recordingNow && !deviceMissing ? 1 : 0);
    }
}

}  // namespace murmova
