/*
 * Runs each input block through the echo gate and the utterance detector, and records it into one
 * of two phrase stores. When an utterance ends, its store is published to the exchange and
 * recording moves to the other store, so the playback side can read one while the next fills.
 * Pausing only raises a flag, which the following block acts on, so the detector is reset on the
 * thread that uses it.
 */
#include "engine/wave_capture.h"

#include <optional>

#include "engine/device_state.h"
#include "engine/echo_gate.h"
#include "engine/phrase_exchange.h"
#include "engine/phrase_store.h"

namespace murmova {

bool CWaveCapture::Open(const SideSetup& setup, CPhraseStore* stores, PhraseExchange& exchange,
                        EchoGate& echoGate) {
    Close();
    setup_ = setup;
    stores_ = stores;
    exchange_ = &exchange;
    echoGate_ = &echoGate;
    if (!detector_.Allocate(setup.format.sampleRate)) {
        return false;
    }
    detector_.ResetState();
    blocksHeard_ = 0;
    endedAtLongest_ = false;
    currentStore_ = 0;
    nextBlock_ = 0;
    utteranceStartBlock_ = 0;
    // Opened last, since blocks can arrive as soon as the input runs and need the detector and
    // counters ready.
    if (!side_.Open(setup)) {
        Close();
        return false;
    }
    return true;
}

void CWaveCapture::Close() {
    // The side closes first: once it has, no block can reach the detector whose taps are released
    // next.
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
    if (listenAfresh_.exchange(false)) {
        detector_.ResetState();
        echoGate_->HearAfresh();
        nextBlock_ = 0;
    }
    // Returns before blocksHeard_ is advanced, which keeps paused time out of the reported frame
    // positions.
    if (setup_.state->Paused()) {
        return false;  // nothing that comes in while paused is heard
    }
    const int framesPerBuffer = setup_.blockLength;
    const float startLevel = UtteranceDetector::StartLevel(setup_.parameters.Threshold());
    const int endSilence =
        UtteranceDetector::EndSilence(setup_.format.sampleRate, setup_.parameters.Interval());
    // The block was at the microphone before the device's latency and its own length.
    const WaveTiming timing = side_.Timing();
    const std::optional<int> echoDelay = echoGate_->EchoDelay();
    const float echoCoupling = echoGate_->Coupling();
    const UtteranceDetector::BlockResult block =
        echoGate_->Detect(detector_, timing.now - timing.latency - framesPerBuffer, samples,
                          setup_.format.channels, startLevel, endSilence, setup_.capacity);
    setup_.state->SetInputLevel(block.peakEnvelope);
    if (block.ended && block.endedAtLongest != endedAtLongest_) {
        endedAtLongest_ = block.endedAtLongest;
        setup_.state->Post(WM_ROOM_TOO_LOUD, endedAtLongest_ ? 1 : 0);
    }

    CPhraseStore* const finished = &stores_[currentStore_];
    if (block.ended) {
        // The block holding the end is written twice: here to complete the phrase, and below as
        // block 0 of the other store, where it can serve as pre-roll for the next utterance.
        finished->WriteBlock(nextBlock_, samples);
        currentStore_ = 1 - currentStore_;
        nextBlock_ = 0;
    }
    // While idle, each block overwrites block 0. When an utterance begins, nextBlock_ is therefore
    // normally 1, and the block before it is still in the store for the pre-roll.
    if (!block.recordingNow) {
        nextBlock_ = 0;
    }
    if (block.recordingNow && !block.wasRecording) {
        utteranceStartBlock_ = nextBlock_;
        detectionBlock_ = blocksHeard_;
        detectionEchoDelay_ = echoDelay.value_or(-1);
        detectionEchoCoupling_ = echoCoupling;
    }
    stores_[currentStore_].WriteBlock(nextBlock_, samples);
    ++nextBlock_;

    if (block.ended) {
        // With blocks of 1024 frames, start block 1, offset 100, length 5000 and preRoll 500, end
        // is 6124, start 624 and the phrase 5500 frames. A pre-roll reaching before the store is
        // cut at frame 0.
        const int end = utteranceStartBlock_ * framesPerBuffer + block.startOffset + block.length;
        int start = end - setup_.preRoll - block.length;
        if (start <= 0) {
            start = 0;
        }
        const int length = end - start > 0 ? end - start : 0;
        exchange_->Publish(finished, start, length);
        UtteranceInfo info;
        info.detectedFrame = detectionBlock_ * framesPerBuffer + block.startOffset;
        info.endFrame = info.detectedFrame + block.length;
        // Counted back from the end, so it includes the pre-roll actually kept; positions here run
        // from the opening, not from the store's start.
        info.phraseStart = info.endFrame - length;
        info.phraseLength = length;
        info.echoDelay = detectionEchoDelay_;
        info.echoCoupling = detectionEchoCoupling_;
        setup_.state->ReportUtterance(info);
    } else if (block.recordingNow) {
        exchange_->Clear();
    }
    ++blocksHeard_;
    return block.recordingNow;
}

}  // namespace murmova
