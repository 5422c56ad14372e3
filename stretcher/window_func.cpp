#include "stretcher/window_func.h"

#include <cmath>
#include <new>

namespace murmova {

bool WindowFunc::Create(int size) {
    table_.reset();
    size_ = 0;
    if (size < 1) {
        return false;
    }
    table_.reset(new (std::nothrow) float[size]);
    if (!table_) {
        return false;
    }
    size_ = size;
    Fill();
    return true;
}

void WindowFunc::Fill() {
    float* w = table_.get();
    const int half = size_ >> 1;
    w[0] = 0.0f;
    if (half == 0) {
        return;
    }
    // One quarter turn computed, mirrored onto the other half; the peak is set
    // exactly so the overlap weights of two frames meet at 1.0.
    for (int i = 1; i <= half; ++i) {
        const float v = i == half ? 1.0f : static_cast<float>(std::sin(i * (M_PI / 2.0) / half));
        w[i] = v;
        w[size_ - i] = v;
    }
}

}  // namespace murmova
