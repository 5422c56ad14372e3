/*
 * Keeps a fixed set of buffers circulating between a wave device and the block function. Open
 * queues them all; from then on BlockHandler runs for each buffer that comes back, and its Queue
 * call keeps the loop going. Close breaks the loop by setting stop_, then takes the buffers back
 * under lock_. Pause takes the same lock to settle the state shared with the handler.
 */
#include "engine/wave_side.h"

#include "engine/audio_engine.h"
#include "engine/notification_target.h"

namespace murmova {

WaveSide::WaveSide(Direction direction, int bufferCount, BlockFunction block, void* instance)
    : direction_(direction), bufferCount_(bufferCount), block_(block), instance_(instance) {}

WaveSide::~WaveSide() {
    Close();
}

bool WaveSide::Open(CAudioEngine* engine, const WaveFormat& format, int framesPerBuffer) {
    engine_ = engine;
    WaveDeviceFactory& devices = engine->Devices();
    device_ = direction_ == Direction::kInput
                  ? devices.OpenInput(format, &WaveSide::BlockHandler, this)
                  : devices.OpenOutput(format, &WaveSide::BlockHandler, this);
    if (!device_ || !buffers_.Allocate(bufferCount_, format.BufferBytes(framesPerBuffer))) {
        return false;
    }
    buffers_.Prepare(*device_);
    // Cleared before the first buffer is queued: a handler that still saw it set would return
    // without queueing its buffer again.
    stop_.store(false);
    deviceMissing_ = false;
    for (int i = 0; i < buffers_.Count(); ++i) {
        if (direction_ == Direction::kOutput) {
            buffers_.Header(i).flags.fetch_or(kWaveHeaderIdle);
        }
        if (device_->Queue(&buffers_.Header(i)) != WaveResult::kOk) {
            return false;
        }
    }
    // Only an input needs Start, and it comes last so that recording begins with every buffer
    // already queued.
    return direction_ == Direction::kOutput || device_->Start() == WaveResult::kOk;
}

void WaveSide::Close() {
    stop_.store(true);
    if (device_) {
        {
            std::lock_guard lock(lock_);
            buffers_.TakeBack(*device_);
        }
        // The device is closed outside the lock: its close waits until no
        // handler runs, and a handler may be waiting for the lock. It gives back
        // whatever a stalled device still held, so the buffers are freed only
        // after it.
        if (direction_ == Direction::kInput) {
            device_->Stop();
        }
        device_->Close();
        device_.reset();
    }
    buffers_.Free();
}

void WaveSide::SkipIdle() {
    if (device_) {
        device_->SkipIdle();
    }
}

void WaveSide::Pause(bool paused) {
    if (!device_ || direction_ != Direction::kInput) {
        return;
    }
    if (!paused) {
        device_->Start();
        return;
    }
    device_->Pause();
    std::lock_guard lock(lock_);
    if (stop_.load()) {
        return;
    }
    // Reported only if the device counted as missing. Clearing the flag makes a device still
    // missing after the pause a change again.
    if (deviceMissing_) {
        deviceMissing_ = false;
        engine_->ReportDevice(CAudioEngine::kInputMissing, false);
    }
    if (engine_->target_ != nullptr) {
        engine_->target_->PostNotification(WM_RECORDING_STATE, 0);
    }
}

void WaveSide::BlockHandler(void* instance, WaveHeader* header) {
    auto* self = static_cast<WaveSide*>(instance);
    // This check leaves early without the lock; the one below catches a Close that began while the
    // handler waited for it.
    if (self->stop_.load()) {
        return;
    }
    std::lock_guard lock(self->lock_);
    if (self->stop_.load()) {
        return;
    }
    const bool input = self->direction_ == Direction::kInput;
    CAudioEngine& engine = *self->engine_;
    // A paused input is not needed, so not missing either.
    const bool deviceMissing = (header->flags.load() & kWaveHeaderNoDevice) != 0 &&
                               !(input && engine.paused_.load(std::memory_order_relaxed));
    // Runs before the header is queued again: an input must be read before it is recorded over, an
    // output filled before it is played.
    const bool busy = self->block_(self->instance_, header->data);
    if (!input) {
        // The opening blocks carry the idle mark, so it must come off once a buffer holds a
        // phrase.
        if (busy) {
            header->flags.fetch_and(~kWaveHeaderIdle);
        } else {
            header->flags.fetch_or(kWaveHeaderIdle);
        }
    }
    // Close sets stop_ without the lock, so it can change while the block function runs.
    if (!self->stop_.load()) {
        self->device_->Queue(header);
    }
    // If blocks 5 to 9 come from a missing device, block 5 reports true, block 10 reports false,
    // and those between report nothing.
    if (deviceMissing != self->deviceMissing_) {
        self->deviceMissing_ = deviceMissing;
        engine.ReportDevice(input ? CAudioEngine::kInputMissing : CAudioEngine::kOutputMissing,
                            deviceMissing);
    }
    if (engine.target_ != nullptr) {
        // Without a device nothing is heard or played: the indicator stays dark.
        engine.target_->PostNotification(input ? WM_RECORDING_STATE : WM_PLAYBACK_STATE,
                                         busy && !deviceMissing ? 1 : 0);
    }
}

}  // namespace murmova
