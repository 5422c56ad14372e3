/*
 * Builds and tears down a playback side and a capture side that share two phrase stores, an
 * exchange, an echo gate and a device state. Open closes whatever was open, gathers the settings
 * into one SideSetup and runs OpenSteps, which stops at the first step that fails. That step is
 * kept for OpenError, and Close releases what the earlier steps had built. SetPaused and
 * InputLevelDb work through the shared device state.
 */
#include "engine/audio_engine.h"

#include <cmath>
#include <new>

#include "engine/notification_target.h"
#include "engine/sound_devices.h"
#include "engine/wave_capture.h"
#include "engine/wave_playback.h"

namespace murmova {

CAudioEngine::CAudioEngine(WaveDeviceFactory* devices) : deviceFactory_(devices) {}

CAudioEngine::~CAudioEngine() {
    Close();
}

void CAudioEngine::SetDeviceFactory(WaveDeviceFactory* devices) {
    deviceFactory_ = devices;
}

WaveDeviceFactory& CAudioEngine::Devices() const {
    // Looked up on every call, so OpenError asks the factory set at that moment, which need not be
    // the one Open used.
    return deviceFactory_ != nullptr ? *deviceFactory_ : SoundDevices::Default();
}

bool CAudioEngine::Open(NotificationTarget* target, const std::atomic<int32_t>* volume,
                        const std::atomic<int32_t>* threshold, const std::atomic<int32_t>* repeat,
                        const std::atomic<float>* interval, const std::atomic<float>* speed) {
    Close();
    if (volume == nullptr || threshold == nullptr || repeat == nullptr || interval == nullptr ||
        speed == nullptr) {
        failedStep_ = OpenStep::kParameters;
        return false;
    }
    deviceState_.Reset(target);
    SideSetup setup;
    setup.format = WaveFormat{kChannels, kSampleRate};
    setup.blockLength = kBlockLength;
    setup.capacity = kCapacity;
    setup.preRoll = kPreRoll;
    setup.parameters = ParameterView(volume, threshold, repeat, interval, speed);
    setup.devices = &Devices();
    setup.state = &deviceState_;
    failedStep_ = OpenSteps(setup);
    if (failedStep_ == OpenStep::kNone) {
        return true;
    }
    // Leaves failedStep_ alone, so OpenError can still name the step afterwards.
    Close();
    return false;
}

std::string CAudioEngine::OpenError() const {
    switch (failedStep_) {
        case OpenStep::kNone:
            return {};
        case OpenStep::kParameters:
            return "the parameters are missing";
        case OpenStep::kMemory:
            return "not enough memory";
        case OpenStep::kPlayback:
        case OpenStep::kCapture:
            break;
    }
    // A side's last call to the factory opens its device: a reason given there is that side's.
    std::string device = Devices().LastError();
    if (!device.empty()) {
        return device;
    }
    return failedStep_ == OpenStep::kPlayback ? "the sound output could not be started"
                                              : "the sound input could not be started";
}

CAudioEngine::OpenStep CAudioEngine::OpenSteps(const SideSetup& setup) {
    try {
        stores_ = std::make_unique<CPhraseStore[]>(2);
        for (int i = 0; i < 2; ++i) {
            if (!stores_[i].Allocate(kCapacity / kBlockLength + 4, kChannels, kBlockLength)) {
                return OpenStep::kMemory;
            }
        }
        if (!echoGate_.Allocate(kSampleRate, kBlockLength)) {
            return OpenStep::kMemory;
        }
        // Playback opens before capture, the reverse of Close, because the capture handler uses
        // the playback device.
        playback_ = std::make_unique<CWavePlayback>();
        if (!playback_->Open(setup, exchange_, echoGate_)) {
            return OpenStep::kPlayback;
        }
        capture_ = std::make_unique<CWaveCapture>();
        return capture_->Open(setup, stores_.get(), exchange_, echoGate_) ? OpenStep::kNone
                                                                          : OpenStep::kCapture;
    } catch (const std::bad_alloc&) {
        // Members built before the exception stay set; Open then clears them through Close.
        return OpenStep::kMemory;
    }
}

void CAudioEngine::SetPaused(bool paused) {
    // Does nothing while no capture side exists, so a pause cannot be set ahead of Open.
    if (!capture_ || paused == deviceState_.Paused()) {
        return;
    }
    // Set first: the blocks handled while the device is being paused are not recorded.
    deviceState_.SetPaused(paused);
    capture_->Pause(paused);
}

float CAudioEngine::InputLevelDb() const {
    // A level of 1.0 gives 0 dB and 0.1 gives -20 dB; the 0 that Close stores gives minus
    // infinity.
    return 20.0f * std::log10(deviceState_.InputLevel());
}

// Also runs on a closed or half-open engine, hence the null tests.
void CAudioEngine::Close() {
    // The capture side first: its handler reaches into the playback side's device
    // when it publishes a phrase.
    if (capture_) {
        capture_->Close();
        capture_.reset();
    }
    if (playback_) {
        playback_->Close();
        playback_.reset();
    }
    // Released only after both sides are gone, since each was given a reference to the gate.
    echoGate_.Release();
    if (stores_) {
        stores_[0].Release();
        stores_[1].Release();
        stores_.reset();
    }
    deviceState_.SetPaused(false);
    deviceState_.SetInputLevel(0.0f);
}

}  // namespace murmova
