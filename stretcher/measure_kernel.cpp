#include "stretcher/measure_kernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "stretcher/kernel_choice.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/phase24.h"
#include "stretcher/stretch_tables.h"

namespace murmova {

namespace {

static_assert(sizeof(ComplexBin) == 2 * sizeof(float), "spectra are read as floats");

// Blocks of SpreadLanes' output, each `widest` rows of lanes.
enum LaneBlock { kCurrentRe, kCurrentIm, kAdvancedRe, kAdvancedIm, kMagnitude };

// Groups [first, end) of a run into their lanes, one value at a time.
void SpreadGroups(const SpectrumBins& in, const LaneRun& run, int first, int end, size_t rows,
                  int lanes, float* out) {
    for (int i = first; i < end; ++i) {
        for (int b = 0; b < run.width; ++b) {
            const int k = run.firstBin + run.width * i + b;
            float* at = out + static_cast<size_t>(b) * lanes + run.firstLane + i;
            at[kCurrentRe * rows] = in.current[k].re;
            at[kCurrentIm * rows] = in.current[k].im;
            at[kAdvancedRe * rows] = in.advanced[k].re;
            at[kAdvancedIm * rows] = in.advanced[k].im;
            at[kMagnitude * rows] = in.magnitude[k];
        }
    }
}

void SpreadLanesPortable(const SpectrumBins& in, const LaneRun* runs, int count, int widest,
                         int lanes, float* out) {
    const size_t rows = static_cast<size_t>(widest) * lanes;
    for (int r = 0; r < count; ++r) {
        SpreadGroups(in, runs[r], 0, runs[r].groups, rows, lanes, out);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Row j becomes column j.
__attribute__((target("avx2"))) inline void Transpose8(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight groups, each `columns` floats (at most 16) starting `stride` floats apart
// in `source`, into lanes: column c of the eight goes to the eight floats at
// destination(c). Reads 8 floats from every group's start and, past 8 columns,
// 8 more from its ninth float.
template <typename Destination>
__attribute__((target("avx2"))) inline void SpreadColumns(const float* source, int stride,
                                                          int columns, Destination destination) {
    for (int first = 0; first < columns; first += kGroupBatch) {
        __m256 r[kGroupBatch];
        for (int g = 0; g < kGroupBatch; ++g) {
            r[g] = _mm256_loadu_ps(source + g * stride + first);
        }
        Transpose8(r);
        const int end = std::min(first + kGroupBatch, columns);
        for (int c = first; c < end; ++c) {
            _mm256_storeu_ps(destination(c), r[c - first]);
        }
    }
}

__attribute__((target("avx2"))) void SpreadLanesAvx2(const SpectrumBins& in, const LaneRun* runs,
                                                     int count, int widest, int lanes, float* out) {
    const size_t rows = static_cast<size_t>(widest) * lanes;
    for (int r = 0; r < count; ++r) {
        const LaneRun& run = runs[r];
        const int w = run.width;
        int i = 0;
        // Whole batches whose reads (from the last group's first bin, 8 magnitudes
        // or 8 complex bins) stay inside the spectrum; the rest one value at a
        // time.
        for (; w <= kGroupBatch && i + kGroupBatch <= run.groups &&
               run.firstBin + w * (i + kGroupBatch - 1) + kGroupBatch <= in.bins;
             i += kGroupBatch) {
            const int k = run.firstBin + w * i;
            float* lane = out + run.firstLane + i;
            // Complex bins: column c is the real (even c) or imaginary part of bin c / 2.
            auto complex_rows = [&](int block) {
                return [=](int c) { return lane + (block + (c & 1)) * rows + (c >> 1) * lanes; };
            };
            SpreadColumns(&in.current[k].re, 2 * w, 2 * w, complex_rows(kCurrentRe));
            SpreadColumns(&in.advanced[k].re, 2 * w, 2 * w, complex_rows(kAdvancedRe));
            SpreadColumns(in.magnitude + k, w, w,
                          [=](int c) { return lane + kMagnitude * rows + c * lanes; });
        }
        SpreadGroups(in, run, i, run.groups, rows, lanes, out);
    }
}
#endif

// v for a bin of the group, else -0, which adds nothing to any sum (+0 would turn
// a sum of -0 into +0, and the sign of zero decides atan2's result). In bits, so
// that the loop has no branch to keep it from vectorising.
inline float InGroupOrMinusZero(float v, uint32_t inGroup) {
    constexpr uint32_t kSign = 0x80000000;
    return std::bit_cast<float>((std::bit_cast<uint32_t>(v) & inGroup) | (~inGroup & kSign));
}

// One row: adds bin b of each of `lanes` group lanes to their sums. Separate, with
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
    float* __restrict re = out.re;
    float* __restrict im = out.im;
    int* __restrict amplitude = out.amplitude;
    int* __restrict phase24 = out.phase24;
    // A batch of lanes at a time through all rows, so that its sums stay in
    // registers; each lane still adds its bins in row order.
    for (int first = 0; first < lanes; first += kGroupBatch) {
        float zr[kGroupBatch] = {};
        float zi[kGroupBatch] = {};
        for (int b = 0; b < widest; ++b) {
            // Lanes outside the row's span would only add -0.
            if (first < in.rowSpan[2 * b] || first >= in.rowSpan[2 * b + 1]) {
                continue;
            }
            const size_t at = static_cast<size_t>(b) * lanes + first;
            AddBinRow(x_re + at, x_im + at, y_re + at, y_im + at, rotation_re + at,
                      rotation_im + at, in_group + at, lambda, kGroupBatch, zr, zi);
        }
        std::copy_n(zr, kGroupBatch, re + first);
        std::copy_n(zi, kGroupBatch, im + first);
    }
    for (int i = 0; i < lanes; ++i) {
        amplitude[i] = AmplitudeQ16(weight * std::sqrt(re[i] * re[i] + im[i] * im[i]));
        phase24[i] = Phase24(Atan2(im[i], re[i]));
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
        const int begin = in.rowSpan[2 * b];
        const size_t at = row + begin;
        AddCentroidRow(in.magnitude + at, in.weight + at, in.weight + rows + at, in.inGroup + at,
                       in.rowSpan[2 * b + 1] - begin, cr + begin, ci + begin);
    }
    for (int i = 0; i < lanes; ++i) {
        phase24[i] = Phase24(Atan2(ci[i] + previous_im[i], cr[i] + previous_re[i]));
    }
}

// Q16 amplitude at or below which a group counts as silent (about -80.8 dBFS).
constexpr int kSilenceAmplitude = 6;

// x / d truncated toward zero, as C's division gives it, for |x| <= 2^24 and
// 1 <= d <= 2^24, without an integer division, which does not vectorise. Both
// convert to float exactly. With x / d = q + r / d (0 <= r < d, for |x|), the next
// integer lies at least 1 / d above the quotient; half a unit of rounding is at
// most |x| / d * 2^-24 <= 1 / d, equal only for a quotient that is a power of two
// and so exact. Rounding cannot fall below the integer q either, so the float
// quotient truncates to exactly q.
inline int TruncatedQuotient(int x, int d) {
    return static_cast<int>(static_cast<float>(x) / static_cast<float>(d));
}

// The loop of UpdateGroupsBody, with restrict pointers so that the compiler sees
// the fields do not overlap.
[[gnu::always_inline]] inline void UpdateGroupRecords(
    const int* __restrict amplitude, const int* __restrict phase24, int count, int spacing,
    bool restart, int* __restrict start, int* __restrict target, int* __restrict measured,
    int* __restrict frequency, const int* __restrict centre, int* __restrict oscillator) {
    for (int i = 0; i < count; ++i) {
        const int previous_amplitude = target[i];
        // Bitwise rather than logical operators, which would branch and keep the
        // loop from vectorising.
        const bool sounding =
            (previous_amplitude > kSilenceAmplitude) | (amplitude[i] > kSilenceAmplitude);
        // Unwrap the phase advance around the one the centre frequency predicts; the
        // remainder corrects the frequency so that the oscillator lands on the
        // measured phase one spacing later. Wrapping 32-bit arithmetic.
        const int expected = measured[i];
        const uint32_t miss = (static_cast<uint32_t>(expected) +
                               static_cast<uint32_t>(spacing) * static_cast<uint32_t>(centre[i]) -
                               static_cast<uint32_t>(phase24[i])) &
                              0xFFFFFF;
        const int deviation =
            miss > 0x800000 ? static_cast<int>(miss) - 0x1000000 : static_cast<int>(miss);
        const int f = centre[i] - TruncatedQuotient(deviation, spacing);
        // -1 marks a silent group; a sounding one near 0 Hz can measure exactly that
        // and would drop out for the sub-hop. One unit further on is 3.7e-7 radians
        // per frame, nothing anyone could hear.
        const int sounding_frequency = f == kSilentFrequency ? kSilentFrequency - 1 : f;
        frequency[i] = sounding ? sounding_frequency : kSilentFrequency;
        start[i] = sounding ? previous_amplitude : 0;
        target[i] = amplitude[i];
        measured[i] = phase24[i];
        const bool take_measured = sounding & (restart | (oscillator[i] == kRestartPhase));
        oscillator[i] = take_measured ? expected : oscillator[i];
    }
}

[[gnu::always_inline]] inline void UpdateGroupsBody(const GroupMeasurement& in,
                                                    const GroupFields& groups) {
    UpdateGroupRecords(in.amplitude, in.phase24, in.count, in.spacing, in.restart != 0,
                       groups.startAmplitude, groups.targetAmplitude, groups.measuredPhase,
                       groups.frequency, groups.centreFrequency, groups.oscillatorPhase);
}

constexpr float kPi = 3.1415927f;
// Frequencies between this and pi radians per frame fade out (kNyquistFadeScale).
constexpr float kNyquistFadeStart = 3.12f;

// Sub-hops up to this many frames take the ramp's step from a float quotient
// (TruncatedQuotient), eight lanes a step on the vector path instead of four.
constexpr int kFloatQuotientFrames = 1 << 24;

// The loop of PrepareOscillatorsBody, with restrict pointers so that the compiler
// sees the fields do not overlap. Selects instead of branches, so that it
// vectorises.
template <bool kFloatQuotient>
[[gnu::always_inline]] inline void PrepareOscillatorRuns(
    int count, int frames, int* __restrict start, int* __restrict target, int* __restrict frequency,
    int* __restrict oscillator, uint32_t* __restrict run_phase, uint32_t* __restrict run_increment,
    int* __restrict run_step, int* __restrict run_last_step, int* __restrict run_first_steps) {
    for (int i = 0; i < count; ++i) {
        const int f = frequency[i];
        const bool silent = f == kSilentFrequency;
        const float omega = static_cast<float>(f) * kRadiansPerPhase24;
        const bool beyond = !silent & (omega < -kPi);
        const bool fading = !silent & !beyond & (omega < -kNyquistFadeStart);
        // Amplitudes convert to float and back exactly, so a factor of 1 keeps them.
        const float fade = fading ? (omega + kPi) * kNyquistFadeScale : 1.0f;
        const int from = beyond ? 0 : static_cast<int>(static_cast<float>(start[i]) * fade);
        const int to = static_cast<int>(static_cast<float>(target[i]) * fade);
        start[i] = from;
        target[i] = to;
        frequency[i] = beyond ? kSilentFrequency : f;
        // The ramp as AmplitudeRamp::Make gives it. Amplitudes lie in [0, 2^24],
        // so the float quotient (for the frames it holds exactly) and the double one
        // truncate to the exact integer one; the remainder r = diff - frames * step
        // (|r| < frames, so wrapping arithmetic gets it right) gives the frames that
        // take the first step: frames - |r|.
        const int diff = to - from;
        const int step =
            kFloatQuotient
                ? TruncatedQuotient(diff, frames)
                : static_cast<int>(static_cast<double>(diff) / static_cast<double>(frames));
        const int remainder =
            static_cast<int>(static_cast<uint32_t>(diff) -
                             static_cast<uint32_t>(frames) * static_cast<uint32_t>(step));
        run_step[i] = step;
        run_last_step[i] = diff >= 0 ? step + 1 : step - 1;
        run_first_steps[i] = frames - (remainder < 0 ? -remainder : remainder);
        // 32-bit phase accumulators: one turn is 2^32, the table index their top bits.
        run_phase[i] = static_cast<uint32_t>(oscillator[i]) << 8;
        run_increment[i] = static_cast<uint32_t>(f) << 8;
        const uint32_t end = static_cast<uint32_t>(oscillator[i]) +
                             static_cast<uint32_t>(f) * static_cast<uint32_t>(frames);
        oscillator[i] = silent | beyond ? kRestartPhase : static_cast<int>(end & 0xFFFFFF);
    }
}

// The narrow and wide bits (OscillatorRuns) of groups first + begin to first + end
// - 1 at places begin to end - 1 of a word, after the set-up; adds the narrow ones'
// peak amplitudes to *narrowPeaks.
inline void MarkSoundingBits(const GroupFields& groups, int first, int begin, int end,
                             uint64_t* narrow, uint64_t* wide, int64_t* narrowPeaks) {
    for (int i = begin; i < end; ++i) {
        const int g = first + i;
        const bool sounding = groups.frequency[g] != kSilentFrequency;
        const int peak = std::max(groups.startAmplitude[g], groups.targetAmplitude[g]);
        const bool fits = peak <= kNarrowSumAmplitude;
        *narrow |= static_cast<uint64_t>(sounding & fits) << i;
        *wide |= static_cast<uint64_t>(sounding & !fits) << i;
        *narrowPeaks += sounding & fits ? peak : 0;
    }
}

// Silent and sounding groups mix without a pattern that a branch on each would
// predict, so the synthesis visits the sounding ones through these bits.
int64_t MarkSoundingGroups(int count, const GroupFields& groups, const OscillatorRuns& runs) {
    int64_t narrow_peaks = 0;
    for (int first = 0; first < count; first += 64) {
        uint64_t narrow = 0, wide = 0;
        MarkSoundingBits(groups, first, 0, std::min(64, count - first), &narrow, &wide,
                         &narrow_peaks);
        runs.narrow[first / 64] = narrow;
        runs.wide[first / 64] = wide;
    }
    return narrow_peaks;
}

[[gnu::always_inline]] inline void PrepareOscillatorsBody(int count, int frames,
                                                          const GroupFields& groups,
                                                          const OscillatorRuns& runs) {
    if (frames <= kFloatQuotientFrames) {
        PrepareOscillatorRuns<true>(count, frames, groups.startAmplitude, groups.targetAmplitude,
                                    groups.frequency, groups.oscillatorPhase, runs.phase,
                                    runs.increment, runs.step, runs.lastStep, runs.firstSteps);
    } else {
        PrepareOscillatorRuns<false>(count, frames, groups.startAmplitude, groups.targetAmplitude,
                                     groups.frequency, groups.oscillatorPhase, runs.phase,
                                     runs.increment, runs.step, runs.lastStep, runs.firstSteps);
    }
}

int64_t PrepareOscillatorsPortable(int count, int frames, const GroupFields& groups,
                                   const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return MarkSoundingGroups(count, groups, runs);
}

void MeasureLanesPortable(const GroupLanes& in, const LaneResults& out) {
    MeasureLanesBody(in, out);
}

void MeasureCentroidsPortable(const CentroidLanes& in, const CentroidResults& out) {
    MeasureCentroidsBody(in, out);
}

void UpdateGroupsPortable(const GroupMeasurement& in, const GroupFields& groups) {
    UpdateGroupsBody(in, groups);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i LoadEight(const int* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline uint64_t SignBits(__m256i lanes) {
    return static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

// MarkSoundingGroups eight groups a step: compares and the sign bits of their lanes.
__attribute__((target("avx2"))) int64_t MarkSoundingGroupsAvx2(int count, const GroupFields& groups,
                                                               const OscillatorRuns& runs) {
    const __m256i silent = _mm256_set1_epi32(kSilentFrequency);
    const __m256i budget = _mm256_set1_epi32(static_cast<int>(kNarrowSumAmplitude));
    int64_t narrow_peaks = 0;
    for (int first = 0; first < count; first += 64) {
        const int lanes = std::min(64, count - first);
        const int* const start = groups.startAmplitude + first;
        const int* const target = groups.targetAmplitude + first;
        const int* const frequency = groups.frequency + first;
        uint64_t narrow = 0, wide = 0;
        // At most eight peaks of 2^17 a lane: no overflow.
        __m256i peaks = _mm256_setzero_si256();
        int i = 0;
        for (; i + 8 <= lanes; i += 8) {
            const __m256i peak = _mm256_max_epi32(LoadEight(start + i), LoadEight(target + i));
            const __m256i silence = _mm256_cmpeq_epi32(LoadEight(frequency + i), silent);
            const __m256i beyond = _mm256_cmpgt_epi32(peak, budget);
            const __m256i not_narrow = _mm256_or_si256(silence, beyond);
            const __m256i loud = _mm256_andnot_si256(silence, beyond);
            narrow |= (~SignBits(not_narrow) & 0xFF) << i;
            wide |= SignBits(loud) << i;
            peaks = _mm256_add_epi32(peaks, _mm256_andnot_si256(not_narrow, peak));
        }
        alignas(32) int lane_peaks[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane_peaks), peaks);
        for (const int p : lane_peaks) {
            narrow_peaks += p;
        }
        MarkSoundingBits(groups, first, i, lanes, &narrow, &wide, &narrow_peaks);
        runs.narrow[first / 64] = narrow;
        runs.wide[first / 64] = wide;
    }
    return narrow_peaks;
}

__attribute__((target("avx2"))) void UpdateGroupsAvx2(const GroupMeasurement& in,
                                                      const GroupFields& groups) {
    UpdateGroupsBody(in, groups);
}

__attribute__((target("avx2"))) int64_t PrepareOscillatorsAvx2(int count, int frames,
                                                               const GroupFields& groups,
                                                               const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return MarkSoundingGroupsAvx2(count, groups, runs);
}

__attribute__((target("avx2"))) void MeasureLanesAvx2(const GroupLanes& in,
                                                      const LaneResults& out) {
    MeasureLanesBody(in, out);
}

__attribute__((target("avx2"))) void MeasureCentroidsAvx2(const CentroidLanes& in,
                                                          const CentroidResults& out) {
    MeasureCentroidsBody(in, out);
}

// The same bodies on AVX-512: sixteen lanes a step and masked tails. No FMA here
// either (-ffp-contract=off), so the results stay bit-identical.
__attribute__((target("avx512f,avx2"))) void UpdateGroupsAvx512(const GroupMeasurement& in,
                                                                const GroupFields& groups) {
    UpdateGroupsBody(in, groups);
}

__attribute__((target("avx512f,avx2"))) int64_t PrepareOscillatorsAvx512(
    int count, int frames, const GroupFields& groups, const OscillatorRuns& runs) {
    PrepareOscillatorsBody(count, frames, groups, runs);
    return MarkSoundingGroupsAvx2(count, groups, runs);
}

__attribute__((target("avx512f,avx2"))) void MeasureLanesAvx512(const GroupLanes& in,
                                                                const LaneResults& out) {
    MeasureLanesBody(in, out);
}

__attribute__((target("avx512f,avx2"))) void MeasureCentroidsAvx512(const CentroidLanes& in,
                                                                    const CentroidResults& out) {
    MeasureCentroidsBody(in, out);
}
#endif

}  // namespace

SpreadLanes SelectSpreadLanes() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx2Paths()) {
        return SpreadLanesAvx2;
    }
#endif
    return SpreadLanesPortable;
}

MeasureLanes SelectMeasureLanes() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx512Paths()) {
        return MeasureLanesAvx512;
    }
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
    if (UseAvx512Paths()) {
        return MeasureCentroidsAvx512;
    }
    if (UseAvx2Paths()) {
        return MeasureCentroidsAvx2;
    }
#endif
    return MeasureCentroidsPortable;
}

UpdateGroups SelectUpdateGroups() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx512Paths()) {
        return UpdateGroupsAvx512;
    }
    if (UseAvx2Paths()) {
        return UpdateGroupsAvx2;
    }
#endif
    return UpdateGroupsPortable;
}

PrepareOscillators SelectPrepareOscillators() {
#if defined(__x86_64__) || defined(__i386__)
    if (UseAvx512Paths()) {
        return PrepareOscillatorsAvx512;
    }
    if (UseAvx2Paths()) {
        return PrepareOscillatorsAvx2;
    }
#endif
    return PrepareOscillatorsPortable;
}

}  // namespace murmova
