// The analyzer's windowing and the conversion of the mix to samples, which every
// target compiles in its own region (kernel_choice.h); no include guard and no
// includes (kernel_region.h).

// Reads the caller's samples once, for both frames: no copy of the input is kept.
void WindowFrameBody(const FrameSamples& s) {
    const float* __restrict w = s.window;
    const float* __restrict newest = s.newest;
    float* __restrict a = s.frame;
    float* __restrict next_older = s.nextOlder;
    const int m = s.hop;
    const int n = s.size;
    const int count = s.count;
    // The caller's hop is seldom in the cache: asking for all of its lines first
    // overlaps their misses.
    for (int j = 0; j < count; j += 16) {
        __builtin_prefetch(newest + j);
    }
    for (int j = 0; j < count; ++j) {
        a[j] = w[m + j] * newest[j];
        next_older[j] = w[j] * newest[j];
    }
    // The window is never negative, so the padding's products are all +0.
    std::fill(a + count, a + n - m, 0.0f);
    std::fill(next_older + count, next_older + m, 0.0f);
}

// One channel's mixed queue values as 16-bit samples, `stride` apart: integer
// arithmetic only, so every target agrees exactly.
void ConvertBody(const int64_t* __restrict mixed, int count, int16_t* __restrict out, int stride) {
    // Only a loop over adjacent samples vectorises: mono takes its own.
    if (stride == 1) {
        for (int j = 0; j < count; ++j) {
            out[j] = MixedToPcm16(mixed[j]);
        }
        return;
    }
    for (int j = 0; j < count; ++j) {
        out[static_cast<size_t>(j) * stride] = MixedToPcm16(mixed[j]);
    }
}
