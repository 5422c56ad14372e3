#include "engine/audio_engine.h"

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
    return deviceFactory_ != nullptr ? *deviceFactory_ : SoundDevices::Default();
}

bool CAudioEngine::Open(NotificationTarget* target, const std::atomic<int32_t>* volume,
                        const std::atomic<int32_t>* threshold, const std::atomic<int32_t>* repeat,
                        const std::atomic<float>* interval, const std::atomic<float>* speed) {
    Close();
    target_ = target;
    volume_ = volume;
    threshold_ = threshold;
    repeat_ = repeat;
    interval_ = interval;
    speed_ = speed;
    if (volume == nullptr || threshold == nullptr || repeat == nullptr || interval == nullptr ||
        speed == nullptr) {
        failedStep_ = OpenStep::kParameters;
        return false;
    }
    failedStep_ = OpenSteps();
    if (failedStep_ == OpenStep::kNone) {
        return true;
    }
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

CAudioEngine::OpenStep CAudioEngine::OpenSteps() {
    sampleRate_ = kSampleRate;
    channels_ = kChannels;
    capacity_ = kCapacity;
    blockLength_ = kBlockLength;
    preRoll_ = kPreRoll;
    currentStore_ = 0;
    nextBlock_ = 0;
    utteranceStartBlock_ = 0;
    newPhrase_ = false;
    readyPhrase_ = nullptr;
    readyStart_ = 0;
    readyLength_ = 0;
    missingSides_ = 0;
    paused_.store(false);
    try {
        stores_ = std::make_unique<CPhraseStore[]>(2);
        for (int i = 0; i < 2; ++i) {
            if (!stores_[i].Allocate(capacity_ / blockLength_ + 4, channels_, blockLength_)) {
                return OpenStep::kMemory;
            }
        }
        if (!echoGate_.Allocate(sampleRate_, blockLength_)) {
            return OpenStep::kMemory;
        }
        playback_ = std::make_unique<CWavePlayback>();
        if (!playback_->Open(this)) {
            return OpenStep::kPlayback;
        }
        capture_ = std::make_unique<CWaveCapture>();
        return capture_->Open(this) ? OpenStep::kNone : OpenStep::kCapture;
    } catch (const std::bad_alloc&) {
        return OpenStep::kMemory;
    }
}

void CAudioEngine::SetPaused(bool paused) {
    if (!capture_ || paused == paused_.load()) {
        return;
    }
    // Set first: the blocks handled while the device is being paused are not recorded.
    paused_.store(paused);
    capture_->Pause(paused);
}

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
    echoGate_.Release();
    if (stores_) {
        stores_[0].Release();
        stores_[1].Release();
        stores_.reset();
    }
    paused_.store(false);
}

void CAudioEngine::ReportDevice(int side, bool missing) {
    std::lock_guard lock(deviceStateLock_);
    const int before = missingSides_;
    missingSides_ = missing ? before | side : before & ~side;
    if ((before == 0) != (missingSides_ == 0) && target_ != nullptr) {
        target_->PostNotification(WM_SOUND_DEVICE_STATE, missingSides_ != 0 ? 1 : 0);
    }
}

void CAudioEngine::PublishPhrase(const CPhraseStore* store, int start, int length) {
    {
        std::lock_guard lock(engineLock_);
        readyPhrase_ = store;
        newPhrase_ = true;
        readyStart_ = start;
        readyLength_ = length;
    }
    playback_->SkipIdle();
}

void CAudioEngine::ClearReadyPhrase() {
    std::lock_guard lock(engineLock_);
    readyPhrase_ = nullptr;
}

CAudioEngine::ReadyPhrase CAudioEngine::TakePhrase() {
    std::lock_guard lock(engineLock_);
    ReadyPhrase phrase{readyPhrase_, readyStart_, readyLength_, newPhrase_};
    newPhrase_ = false;
    return phrase;
}

void CAudioEngine::FinishPhrase() {
    std::lock_guard lock(engineLock_);
    if (!newPhrase_) {
        readyPhrase_ = nullptr;
    }
}

}  // namespace murmova
