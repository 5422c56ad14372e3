/*
 * Drives the stretch from input hops to interleaved 16-bit output. Process feeds one hop to the
 * analyzer, has every oscillator bank render, and then gives the time map the new ratio. Read
 * takes rendered frames from the banks through one mix row per channel and converts them.
 * available_ links the two: Process sets it and Read draws it down. Until Create succeeds, Process
 * returns false and Read returns 0.
 */
#include "stretcher/stretch_core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "stretcher/kernel_choice.h"
#include "stretcher/rate_config.h"

namespace murmova {

void StretchCore::Release() {
    initialised_ = 0;
    available_ = 0;
    banks_.reset();
    bankCount_ = 0;
    analyzer_.Release();
    mix_ = {};
    mixRows_ = {};
    capacity_ = 0;
    frameSize_ = hopLength_ = hopShift_ = maxRatio_ = 0;
}

bool StretchCore::Create(int sampleRate, int channels, int maxRatio) {
    Release();
    channels_ = channels;
    // The time map holds the ratio in 16.16 fixed point.
    if (channels < 1 || maxRatio < 1 || maxRatio > std::numeric_limits<int>::max() / 65536) {
        // The limit is 2147483647 / 65536 = 32767, so a ratio up to maxRatio still fits an int in
        // 16.16.
        return false;
    }
    const RateConfig* row = FindRateConfig(sampleRate);
    if (!row) {
        return false;
    }
    frameSize_ = row->frameSize;
    hopShift_ = row->hopShift;
    hopLength_ = frameSize_ >> (hopShift_ + 1);
    maxRatio_ = maxRatio;
    kernels_ = &ChosenKernels();
    if (!analyzer_.Create(frameSize_, hopShift_, channels, *kernels_)) {
        Release();
        return false;
    }
    int count = 0;
    while (row->banks[count].subHops != kConfigEnd) {
        ++count;
    }
    if (count < 1) {
        Release();
        return false;
    }
    banks_.reset(new (std::nothrow) OscillatorBank[count]);
    if (!banks_) {
        Release();
        return false;
    }
    bankCount_ = count;
    for (int i = 0; i < count; ++i) {
        if (!banks_[i].Create(analyzer_, row->banks[i], channels, maxRatio, *kernels_)) {
            Release();
            return false;
        }
    }
    capacity_ = banks_[0].Capacity();
    try {
        mix_.assign(static_cast<size_t>(capacity_) * channels, 0);
        mixRows_.resize(channels);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        // The rows point into mix_, so resizing it would leave them dangling.
        mixRows_[c] = mix_.data() + static_cast<size_t>(c) * capacity_;
    }
    if (!timeMap_.Create(hopLength_)) {
        Release();
        return false;
    }
    // Set before Reset, which does nothing on an uninitialised core.
    initialised_ = 1;
    Reset();
    return true;
}

void StretchCore::Reset() {
    if (!initialised_) {
        return;
    }
    analyzer_.Reset();
    for (int i = 0; i < bankCount_; ++i) {
        banks_[i].Reset();
    }
    timeMap_.Reset();
    available_ = 0;
}

bool StretchCore::Process(const float* const* input, float ratio, int frames) {
    // Arguments no caller should pass are refused before anything changes.
    if (!initialised_ || !input || !std::isfinite(ratio) || ratio <= 0.0f ||
        ratio > static_cast<float>(maxRatio_) || frames <= 0) {
        return false;
    }
    // Frames beyond one hop are not consumed, so longer input has to come in several calls.
    const int count = std::min(frames, hopLength_);
    analyzer_.Put(input, count);
    bool result = true;
    if (timeMap_.LastBlockLength() < 0) {
        // The first hop only completes the first frame; nothing to render yet.
        available_ = 0;
    } else {
        int available = std::numeric_limits<int>::max();
        for (int i = 0; i < bankCount_; ++i) {
            int queued = 0;
            // Render stands to the left of && so that one bank's failure does not keep the later
            // banks from rendering.
            result = banks_[i].Render(timeMap_, timeMap_.LastBlockLength(), &queued) && result;
            // Only frames that every bank has queued can be mixed: 900 and 880 give 880.
            available = std::min(available, queued);
        }
        available_ = available;
    }
    // Updated after rendering, so this call's ratio and length cannot affect the output just
    // rendered. It runs even if a bank failed.
    timeMap_.Update(ratio, count);
    return result;
}

int StretchCore::Read(int16_t* out, int maxFrames) {
    if (!initialised_) {
        return 0;
    }
    const int count = std::min(available_, std::max(maxFrames, 0));
    if (count == 0) {
        return 0;
    }
    bool first = true;
    for (int i = 0; i < bankCount_; ++i) {
        banks_[i].Take(mixRows_.data(), count, &first);
    }
    for (int c = 0; c < channels_; ++c) {
        // Channels interleave: with two, channel 1 fills out[1], out[3] and so on, so out needs
        // room for count * channels_ samples.
        kernels_->convertToPcm16(mixRows_[c], count, out + c, channels_);
    }
    available_ -= count;
    return count;
}

}  // namespace murmova
