#include "engine/wave_capture.h"

#include "engine/audio_engine.h"
#include "engine/notification_target.h"

namespace murmova {

bool CWaveCapture::Open(CAudioEngine* engine) {
    Close();
    engine_ = engine;
    framesPerBuffer_ = engine->blockLength_;
    format_ = WaveFormat{engine->channels_, engine->sampleRate_};
    if (!detector_.Allocate(format_.sampleRate)) {
        return false;
    }
    detector_.ResetState();
    blocksHeard_ = 0;
    if (!side_.Open(engine, format_, framesPerBuffer_)) {
        Close();
        return false;
    }
    return true;
}

void CWaveCapture::Close() {
    side_.Close();
    detector_.Release();
}

void CWaveCapture::Pause(bool paused) {
    if (paused) {
        listenAfresh_.store(true);
    }
    side_.Pause(paused);
}

bool CWaveCapture::ProcessBlock(const int16_t* samples) {
    CAudioEngine& engine = *engine_;
    if (listenAfresh_.exchange(false)) {
        detector_.ResetState();
        engine.echoGate_.HearAfresh();
        engine.nextBlock_ = 0;
    }
    if (engine.paused_.load(std::memory_order_relaxed)) {
        return false;  // nothing that comes in while paused is heard
    }
    const float startLevel =
        UtteranceDetector::StartLevel(engine.threshold_->load(std::memory_order_relaxed));
    const int endSilence = UtteranceDetector::EndSilence(
        format_.sampleRate, engine.interval_->load(std::memory_order_relaxed));
    // The block was at the microphone before the device's latency and its own length.
    const WaveTiming timing = side_.Timing();
    const UtteranceDetector::BlockResult block =
        engine.echoGate_.Detect(detector_, timing.now - timing.latency - framesPerBuffer_, samples,
                                format_.channels, startLevel, endSilence, engine.capacity_);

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
    return block.recordingNow;
}

}  // namespace murmova
