/*
 * Passes the sides' notifications to an optional target, merging both devices' missing states into
 * one.
 */
#include "engine/device_state.h"

namespace murmova {

void DeviceState::Reset(NotificationTarget* target) {
    target_ = target;
    paused_.store(false);
    SetInputLevel(0.0f);
    missingSides_ = 0;
}

void DeviceState::ReportDevice(Side side, bool missing) {
    std::lock_guard lock(lock_);
    const int before = missingSides_;
    const int bit = static_cast<int>(side);
    missingSides_ = missing ? before | bit : before & ~bit;
    // Only a change between no bits and some bits is posted: with the input missing (1), losing
    // the output too gives 3 and stays quiet.
    if ((before == 0) != (missingSides_ == 0)) {
        Post(WM_SOUND_DEVICE_STATE, missingSides_ != 0 ? 1 : 0);
    }
}

void DeviceState::Post(int code, int lParam) const {
    if (target_ != nullptr) {
        target_->PostNotification(code, lParam);
    }
}

void DeviceState::ReportUtterance(const UtteranceInfo& info) const {
    if (target_ != nullptr) {
        target_->OnUtterance(info);
    }
}

}  // namespace murmova
