#include "stretcher/time_map.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace murmova {

bool TimeMap::Create(int maxBlock) {
    try {
        map_.assign(static_cast<size_t>(maxBlock) + 1, 0);
    } catch (const std::bad_alloc&) {
        map_.clear();
        max_block_ = 0;
        return false;
    }
    max_block_ = maxBlock;
    Reset();
    return true;
}

void TimeMap::Reset() {
    last_block_length_ = -1;
    fraction_ = 0;
}

int TimeMap::Step(float ratio) {
    return ratio >= 0.0f ? static_cast<int>(65536.0f * ratio + 0.5f)
                         : -static_cast<int>(65536.0f * -ratio + 0.5f);
}

void TimeMap::Update(float ratio, int frames) {
    const int count = std::clamp(frames, 0, max_block_);
    const int64_t step = Step(ratio);
    // Adding step per frame and carrying the low 16 bits keeps the running total
    // (high bits) and the fraction (low bits) together equal to fraction + i * step
    // in 16.16 fixed point, so every entry comes in closed form, without a chain of
    // dependent additions.
    const int64_t start = fraction_;
    for (int i = 0; i <= count; ++i) {
        map_[i] = static_cast<int>((start + i * step) >> 16);
    }
    fraction_ = static_cast<int>((start + count * step) & 0xFFFF);
    last_block_length_ = count;
}

}  // namespace murmova
