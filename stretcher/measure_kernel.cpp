#include "stretcher/measure_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "stretcher/kernel_choice.h"
#include "stretcher/phase24.h"

namespace murmova {

namespace {

// v for a bin of the group, else -0, which adds nothing to any sum (+0 would turn
// a sum of -0 into +0, and the sign of zero decides atan2's result). In bits, so
// that the loop has no branch to keep it from vectorising.
inline float InGroupOrMinusZero(float v, uint32_t inGroup) {
    constexpr uint32_t kSign = 0x80000000;
    return std::bit_cast<float>((std::bit_cast<uint32_t>(v) & inGroup) | (~inGroup & kSign));
}

// One row: adds bin b of every group lane to the lanes' sums. Separate, with
// restrict pointers, so that the compiler sees the row's arrays do not overlap.
[[gnu::always_inline]] inline void AddBinRow(
    const float* __restrict x_re, const float* __restrict x_im, const float* __restrict y_re,
    const float* __restrict y_im, const float* __restrict rotation_re,
    const float* __restrict rotation_im, const uint32_t* __restrict in_group, float lambda,
    int lanes, float* __restrict zr, float* __restrict zi) {
    for (int i = 0; i < lanes; ++i) {
        const float ur = x_re[i] + lambda * y_re[i];
        const float ui = x_im[i] + lambda * y_im[i];
        const float tr = rotation_re[i] * ur - rotation_im[i] * ui;
        const float ti = rotation_re[i] * ui + rotation_im[i] * ur;
        zr[i] += InGroupOrMinusZero(tr, in_group[i]);
        zi[i] += InGroupOrMinusZero(ti, in_group[i]);
    }
}

// One row of the centroids: adds |X| times the weight of bin b to every lane's sums.
[[gnu::always_inline]] inline void AddCentroidRow(const float* __restrict magnitude,
                                                  const float* __restrict weight_re,
                                                  const float* __restrict weight_im,
                                                  const uint32_t* __restrict in_group, int lanes,
                                                  float* __restrict cr, float* __restrict ci) {
    for (int i = 0; i < lanes; ++i) {
        cr[i] += InGroupOrMinusZero(magnitude[i] * weight_re[i], in_group[i]);
        ci[i] += InGroupOrMinusZero(magnitude[i] * weight_im[i], in_group[i]);
    }
}

// The body both paths compile; always inlined, so each is vectorised for its own
// target.
[[gnu::always_inline]] inline void MeasureLanesBody(const GroupLanes& in, const LaneResults& out) {
    // Copied out of the structures: the loop counts must not look as if the
    // results' stores could change them, or the loops do not vectorise.
    const int widest = in.widest;
    const int lanes = in.lanes;
    const float lambda = in.lambda;
    const float weight = in.weight;
    const size_t rows = static_cast<size_t>(widest) * lanes;
    const float* x_re = in.spectrum;
    const float* x_im = x_re + rows;
    const float* y_re = x_im + rows;
    const float* y_im = y_re + rows;
    const float* rotation_re = in.rotation;
    const float* rotation_im = rotation_re + rows;
    const uint32_t* in_group = in.inGroup;
    float* __restrict zr = out.re;
    float* __restrict zi = out.im;
    int* __restrict amplitude = out.amplitude;
    int* __restrict phase24 = out.phase24;
    std::fill_n(zr, lanes, 0.0f);
    std::fill_n(zi, lanes, 0.0f);
    for (int b = 0; b < widest; ++b) {
        const size_t row = static_cast<size_t>(b) * lanes;
        AddBinRow(x_re + row, x_im + row, y_re + row, y_im + row, rotation_re + row,
                  rotation_im + row, in_group + row, lambda, lanes, zr, zi);
    }
    for (int i = 0; i < lanes; ++i) {
        amplitude[i] = AmplitudeQ16(weight * std::sqrt(zr[i] * zr[i] + zi[i] * zi[i]));
        phase24[i] = Phase24(Atan2(zi[i], zr[i]));
    }
}

[[gnu::always_inline]] inline void MeasureCentroidsBody(const CentroidLanes& in,
                                                        const CentroidResults& out) {
    const int widest = in.widest;
    const int lanes = in.lanes;
    const size_t rows = static_cast<size_t>(widest) * lanes;
    const float* __restrict previous_re = out.previousRe;
    const float* __restrict previous_im = out.previousIm;
    float* __restrict cr = out.currentRe;
    float* __restrict ci = out.currentIm;
    int* __restrict phase24 = out.phase24;
    std::fill_n(cr, lanes, 0.0f);
    std::fill_n(ci, lanes, 0.0f);
    for (int b = 0; b < widest; ++b) {
        const size_t row = static_cast<size_t>(b) * lanes;
        AddCentroidRow(in.magnitude + row, in.weight + row, in.weight + rows + row,
                       in.inGroup + row, lanes, cr, ci);
    }
    for (int i = 0; i < lanes; ++i) {
        phase24[i] = Phase24(Atan2(ci[i] + previous_im[i], cr[i] + previous_re[i]));
    }
}

void MeasureLanesPortable(const GroupLanes& in, const LaneResults& out) {
    MeasureLanesBody(in, out);
}

void MeasureCentroidsPortable(const CentroidLanes& in, const CentroidResults& out) {
    MeasureCentroidsBody(in, out);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void MeasureLanesAvx2(const GroupLanes& in,
                                                      const LaneResults& out) {
    MeasureLanesBody(in, out);
}

__attribute__((target("avx2"))) void MeasureCentroidsAvx2(const CentroidLanes& in,
                                                          const CentroidResults& out) {
    MeasureCentroidsBody(in, out);
}
#endif

}  // namespace

MeasureLanes SelectMeasureLanes() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx2Paths()) {
        return MeasureLanesAvx2;
    }
#endif
    return MeasureLanesPortable;
}

}  // namespace murmova

namespace murmova {

MeasureCentroids SelectMeasureCentroids() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx2Paths()) {
        return MeasureCentroidsAvx2;
    }
#endif
    return MeasureCentroidsPortable;
}

}  // namespace murmova
