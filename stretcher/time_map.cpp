#include "stretcher/time_map.h"

#include <algorithm>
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
    const int step = Step(ratio);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        map_[i] = total;
        const int s = step + fraction_;
        total += s >> 16;
        fraction_ = s & 0xFFFF;
    }
    map_[count] = total;
    last_block_length_ = count;
}

}  // namespace murmova
