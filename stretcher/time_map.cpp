#include "stretcher/time_map.h"

#include <algorithm>
#include <cstdint>

namespace murmova {

bool TimeMap::Create(int maxBlock) {
    maxBlock_ = maxBlock < 1 ? 0 : maxBlock;
    Reset();
    return maxBlock >= 1;
}

void TimeMap::Reset() {
    lastBlockLength_ = -1;
    fraction_ = 0;
}

int TimeMap::Step(float ratio) {
    return ratio >= 0.0f ? static_cast<int>(65536.0f * ratio + 0.5f)
                         : -static_cast<int>(65536.0f * -ratio + 0.5f);
}

void TimeMap::Update(float ratio, int frames) {
    const int count = std::clamp(frames, 0, maxBlock_);
    // fraction + i * step in 16.16 fixed point holds the output frames before
    // input frame i (high bits) and the fraction carried past it (low bits).
    start_ = fraction_;
    step_ = Step(ratio);
    fraction_ = static_cast<int>((start_ + count * step_) & 0xFFFF);
    lastBlockLength_ = count;
}

}  // namespace murmova
