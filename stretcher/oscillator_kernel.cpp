#include "stretcher/oscillator_kernel.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 intrinsics read an "undefined" vector that it then reports as
// possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#define MURMOVA_HAVE_AVX2_PATH 1
#endif

#include "stretcher/kernel_choice.h"
#include "stretcher/stretch_tables.h"

namespace murmova {

AmplitudeRamp AmplitudeRamp::Make(int64_t from, int64_t to, int n) {
    const int64_t diff = to - from;
    const int64_t step = diff / n;
    const int64_t last_step = diff >= 0 ? step + 1 : step - 1;
    const int64_t first = diff >= 0 ? n * last_step - diff : diff - n * last_step;
    return {step, last_step, static_cast<int>(std::clamp<int64_t>(first, 0, n))};
}

template <typename Sum>
void AddOscillator(Sum* sums, const OscillatorRun& run, int n) {
    uint32_t phase = run.phase;
    Sum amplitude = static_cast<Sum>(run.amplitude);
    const Sum step = static_cast<Sum>(run.ramp.step);
    const Sum last_step = static_cast<Sum>(run.ramp.lastStep);
    Sum* frame = sums;
    Sum* const ramp_turn = sums + run.ramp.firstSteps;
    Sum* const end = sums + n;
    for (; frame < ramp_turn; ++frame) {
        *frame += amplitude * kCosTable[phase >> kCosTableShift];
        phase += run.increment;
        amplitude += step;
    }
    for (; frame < end; ++frame) {
        *frame += amplitude * kCosTable[phase >> kCosTableShift];
        phase += run.increment;
        amplitude += last_step;
    }
}

template void AddOscillator<int32_t>(int32_t* sums, const OscillatorRun& run, int n);
template void AddOscillator<int64_t>(int64_t* sums, const OscillatorRun& run, int n);

namespace {

void AddOscillatorsPortable(int32_t* sums, const OscillatorFields& oscillators,
                            const uint64_t* which, int words, int n) {
    ForEachSetBit(which, words, [&](int i) { AddOscillator(sums, oscillators.Run(i), n); });
}

}  // namespace

#ifdef MURMOVA_HAVE_AVX2_PATH

namespace {

// The lane operations of the vector paths, eight 32-bit lanes with AVX2 and sixteen
// with AVX-512, so that the kernel below is written once for both.
#define MURMOVA_AVX2 [[gnu::target("avx2,fma")]] static
struct Avx2Lanes {
    using Int = __m256i;
    using Float = __m256;
    static constexpr int kWidth = 8;
    // Batches of frames up to which the sums stay in registers: beside the
    // kernel's own, sixteen registers hold no more (12 measured slower at speed 2).
    static constexpr int kMaxHeldBatches = 8;
    // Runs up to this many frames go across the oscillators.
    static constexpr int kAcrossFrames = 64;
    MURMOVA_AVX2 Int Splat(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    MURMOVA_AVX2 Float Splat(float v) { return _mm256_set1_ps(v); }
    MURMOVA_AVX2 Int LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    MURMOVA_AVX2 Int Add(Int a, Int b) { return _mm256_add_epi32(a, b); }
    MURMOVA_AVX2 Int Sub(Int a, Int b) { return _mm256_sub_epi32(a, b); }
    MURMOVA_AVX2 Int Mul(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
    MURMOVA_AVX2 Int Max(Int a, Int b) { return _mm256_max_epi32(a, b); }
    MURMOVA_AVX2 Int Min(Int a, Int b) { return _mm256_min_epi32(a, b); }
    MURMOVA_AVX2 Int Abs(Int a) { return _mm256_abs_epi32(a); }
    MURMOVA_AVX2 Int TableIndex(Int phase) { return _mm256_srai_epi32(phase, kCosTableShift); }
    MURMOVA_AVX2 Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
    MURMOVA_AVX2 Int Round(Float a) { return _mm256_cvtps_epi32(a); }
    MURMOVA_AVX2 Float Mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    MURMOVA_AVX2 Float MulAdd(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
    MURMOVA_AVX2 Int Load(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const Int*>(p));
    }
    MURMOVA_AVX2 void Store(int32_t* p, Int a) {
        _mm256_storeu_si256(reinterpret_cast<Int*>(p), a);
    }
    // The first `valid` lanes of p, zeros after.
    MURMOVA_AVX2 Int LoadFirst(const int32_t* p, int valid) {
        return _mm256_maskload_epi32(
            p, _mm256_cmpgt_epi32(Splat(static_cast<uint32_t>(valid)), LaneIndex()));
    }
    // a + (before > frame ? step : last_step), lane by lane.
    MURMOVA_AVX2 Int AddStep(Int a, Int before, Int frame, Int step, Int last_step) {
        return Add(a, _mm256_blendv_epi8(last_step, step, _mm256_cmpgt_epi32(before, frame)));
    }
    // The entries of `from` whose bits are set, in order, to `to`; the lanes after
    // them are left meaningless. Only those entries are read: the fields may end
    // before the eighth. maskload takes each lane's sign bit, here its bit of `bits`.
    MURMOVA_AVX2 void Pack(int32_t* to, const int32_t* from, uint32_t bits) {
        const Int lanes =
            _mm256_sllv_epi32(Splat(bits), _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24));
        Store(to, _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(from, lanes),
                                              Load(kPackOrder[bits].data())));
    }
    MURMOVA_AVX2 int32_t SumLanes(Int a) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(half);
    }

  private:
    // For each 8-bit mask, the lanes of its set bits in order: what AVX2 lacks of a
    // compress instruction, as a permutation.
    using Order = std::array<int32_t, 8>;
    static constexpr auto kPackOrder = [] {
        std::array<Order, 256> orders{};
        for (uint32_t bits = 0; bits < 256; ++bits) {
            int next = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if ((bits >> lane & 1) != 0) {
                    orders[bits][next++] = lane;
                }
            }
        }
        return orders;
    }();
};
#undef MURMOVA_AVX2

#define MURMOVA_AVX512 [[gnu::target("avx512f,avx2,fma")]] static
struct Avx512Lanes {
    using Int = __m512i;
    using Float = __m512;
    static constexpr int kWidth = 16;
    // Thirty-two registers hold more: measured faster at speed 6, no faster at
    // lower speeds.
    static constexpr int kMaxHeldBatches = 12;
    static constexpr int kAcrossFrames = 64;
    MURMOVA_AVX512 Int Splat(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    MURMOVA_AVX512 Float Splat(float v) { return _mm512_set1_ps(v); }
    MURMOVA_AVX512 Int LaneIndex() {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    MURMOVA_AVX512 Int Add(Int a, Int b) { return _mm512_add_epi32(a, b); }
    MURMOVA_AVX512 Int Sub(Int a, Int b) { return _mm512_sub_epi32(a, b); }
    MURMOVA_AVX512 Int Mul(Int a, Int b) { return _mm512_mullo_epi32(a, b); }
    MURMOVA_AVX512 Int Max(Int a, Int b) { return _mm512_max_epi32(a, b); }
    MURMOVA_AVX512 Int Min(Int a, Int b) { return _mm512_min_epi32(a, b); }
    MURMOVA_AVX512 Int Abs(Int a) { return _mm512_abs_epi32(a); }
    MURMOVA_AVX512 Int TableIndex(Int phase) { return _mm512_srai_epi32(phase, kCosTableShift); }
    MURMOVA_AVX512 Float ToFloat(Int a) { return _mm512_cvtepi32_ps(a); }
    MURMOVA_AVX512 Int Round(Float a) { return _mm512_cvtps_epi32(a); }
    MURMOVA_AVX512 Float Mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
    MURMOVA_AVX512 Float MulAdd(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
    MURMOVA_AVX512 Int Load(const int32_t* p) { return _mm512_loadu_si512(p); }
    MURMOVA_AVX512 void Store(int32_t* p, Int a) { _mm512_storeu_si512(p, a); }
    MURMOVA_AVX512 Int LoadFirst(const int32_t* p, int valid) {
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << valid) - 1), p);
    }
    MURMOVA_AVX512 Int AddStep(Int a, Int before, Int frame, Int step, Int last_step) {
        return _mm512_mask_add_epi32(Add(a, last_step), _mm512_cmpgt_epi32_mask(before, frame), a,
                                     step);
    }
    MURMOVA_AVX512 void Pack(int32_t* to, const int32_t* from, uint32_t bits) {
        const auto lanes = static_cast<__mmask16>(bits);
        Store(to, _mm512_maskz_compress_epi32(lanes, _mm512_maskz_loadu_epi32(lanes, from)));
    }
    MURMOVA_AVX512 int32_t SumLanes(Int a) { return _mm512_reduce_add_epi32(a); }
};
#undef MURMOVA_AVX512

// The kernel's templates below have no target of their own: they are always
// inlined into the entry points further down, each compiled for its lanes'
// target (where flatten inlines the lane operations too). GCC still warns, at
// the end of the file, that their bodies on their own would pass vectors without
// that target; they are never compiled on their own.
#pragma GCC diagnostic ignored "-Wpsabi"

// start + j * slope for the frames of a batch.
template <typename L>
[[gnu::always_inline]] inline typename L::Int Line(uint32_t start, uint32_t slope) {
    return L::Add(L::Splat(start), L::Mul(L::LaneIndex(), L::Splat(slope)));
}

// What a line gains from one batch to the next.
template <typename L>
[[gnu::always_inline]] inline typename L::Int Batch(uint32_t slope) {
    return L::Splat(slope * uint32_t{L::kWidth});
}

// kCosTable[phase >> kCosTableShift] for a batch of phases, computed rather than
// read: a gather of table entries costs more than this arithmetic. With k the entry
// as a signed offset from entry 0 (-2048 .. 2047), cos(2 pi k / 4096) is
// sin(2 pi z / 4096) for z = 1024 - |k| in [-1024, 1024], an odd polynomial in z.
// Its coefficients (a least-squares fit, then moved by a few ulps) make the float
// arithmetic below, in this order and with these fused multiply-adds, round to
// the table's entry at every z; the tests check all 4096 entries.
template <typename L>
[[gnu::always_inline]] inline typename L::Int TableCosine(const typename L::Int& phase) {
    const typename L::Int z =
        L::Sub(L::Splat(uint32_t{kCosTableSize / 4}), L::Abs(L::TableIndex(phase)));
    const typename L::Float x = L::ToFloat(z);
    const typename L::Float x2 = L::Mul(x, x);
    // Horner's scheme in x2, written out: as a loop over the coefficients it stayed
    // a loop, which reloaded them for every batch of frames.
    typename L::Float p = L::MulAdd(L::Splat(0x1.3d2fd2p-89f), x2, L::Splat(-0x1.323d30p-64f));
    p = L::MulAdd(p, x2, L::Splat(0x1.4662f0p-40f));
    p = L::MulAdd(p, x2, L::Splat(-0x1.4ab688p-17f));
    p = L::MulAdd(p, x2, L::Splat(0x1.92196ap+4f));
    return L::Round(L::Mul(p, x));
}

// The scalar loop spends most of its time on one table read, one multiply and one
// add per frame, all independent from frame to frame; here a batch of frames goes
// at once. Every frame's phase and amplitude follow from its index in closed form
// (integer arithmetic, so exactly the values the scalar recurrences reach):
//   phase_j     = phase + j * increment                         (wrapping 32-bit)
//   amplitude_j = amplitude + j * step + max(0, j - firstSteps) * (lastStep - step)
// and as lastStep - step is +1 on a rising ramp and -1 on a falling one, the
// amplitude is the larger (rising) or smaller (falling) of two lines:
//   before_j = amplitude + j * step
//   after_j  = amplitude + j * lastStep -+ firstSteps
// Lanes past n compute meaningless values into the padding of `sums`; they wrap
// harmlessly, being vector integer arithmetic. add(b, terms) adds batch b's terms
// to its sums.
template <typename L, bool kRising, typename Add>
[[gnu::always_inline]] inline void AddOscillatorRamp(const OscillatorFields& o, int i, int batches,
                                                     Add add) {
    const uint32_t amplitude = static_cast<uint32_t>(o.amplitude[i]);
    const uint32_t step = static_cast<uint32_t>(o.step[i]);
    const uint32_t last_step = static_cast<uint32_t>(o.lastStep[i]);
    const uint32_t turn = static_cast<uint32_t>(o.firstSteps[i]);
    typename L::Int phase = Line<L>(o.phase[i], o.increment[i]);
    typename L::Int before = Line<L>(amplitude, step);
    typename L::Int after = Line<L>(kRising ? amplitude - turn : amplitude + turn, last_step);
    const typename L::Int phase_step = Batch<L>(o.increment[i]);
    const typename L::Int before_step = Batch<L>(step);
    const typename L::Int after_step = Batch<L>(last_step);

    for (int b = 0; b < batches; ++b) {
        const typename L::Int cosine = TableCosine<L>(phase);
        const typename L::Int level = kRising ? L::Max(before, after) : L::Min(before, after);
        add(b, L::Mul(level, cosine));
        phase = L::Add(phase, phase_step);
        before = L::Add(before, before_step);
        after = L::Add(after, after_step);
    }
}

template <typename L, typename Add>
[[gnu::always_inline]] inline void AddOscillatorsTo(const OscillatorFields& oscillators,
                                                    const uint64_t* which, int words, int batches,
                                                    Add add) {
    // A copy, so that the stores to the sums cannot make the compiler reload the
    // fields' pointers.
    const OscillatorFields o = oscillators;
    ForEachSetBit(which, words, [&](int i) {
        if (o.lastStep[i] > o.step[i]) {
            AddOscillatorRamp<L, true>(o, i, batches, add);
        } else {
            AddOscillatorRamp<L, false>(o, i, batches, add);
        }
    });
}

// Short runs (high speeds give sub-hops of a few dozen frames) keep their sums in
// registers across all the oscillators instead of loading and storing them for
// each one. Integer sums, so the order of the additions changes nothing.
template <typename L, int kBatches>
[[gnu::always_inline]] inline void AddOscillatorsHeld(int32_t* sums,
                                                      const OscillatorFields& oscillators,
                                                      const uint64_t* which, int words) {
    typename L::Int held[kBatches];
    for (int b = 0; b < kBatches; ++b) {
        held[b] = L::Load(sums + b * L::kWidth);
    }
    AddOscillatorsTo<L>(oscillators, which, words, kBatches,
                        [&](int b, typename L::Int terms) { held[b] = L::Add(held[b], terms); });
    for (int b = 0; b < kBatches; ++b) {
        L::Store(sums + b * L::kWidth, held[b]);
    }
}

// kBatches counts up to the run's batches, each count with its sums held.
template <typename L, int kBatches = 1>
[[gnu::always_inline]] inline void AddOscillatorsVector(int32_t* sums,
                                                        const OscillatorFields& oscillators,
                                                        const uint64_t* which, int words, int n) {
    const int batches = (n + L::kWidth - 1) / L::kWidth;
    if constexpr (kBatches <= L::kMaxHeldBatches) {
        if (batches == kBatches) {
            AddOscillatorsHeld<L, kBatches>(sums, oscillators, which, words);
        } else {
            AddOscillatorsVector<L, kBatches + 1>(sums, oscillators, which, words, n);
        }
    } else {
        AddOscillatorsTo<L>(oscillators, which, words, batches, [=](int b, typename L::Int terms) {
            int32_t* at = sums + b * L::kWidth;
            L::Store(at, L::Add(L::Load(at), terms));
        });
    }
}

static_assert(Avx512Lanes::kWidth <= kOscillatorBatch);

// kWidth packed oscillators, one a lane, from entry `first` on; lanes past `valid`
// play amplitude 0.
template <typename L>
struct AcrossLanes {
    typename L::Int phase, increment, amplitude, step, lastStep, turn;
};

template <typename L>
[[gnu::always_inline]] inline AcrossLanes<L> LoadAcross(const OscillatorFields& packed, int first,
                                                        int valid) {
    const int lanes = std::clamp(valid, 0, L::kWidth);
    const auto load = [&](const auto* field) {
        return L::LoadFirst(reinterpret_cast<const int32_t*>(field) + first, lanes);
    };
    return {load(packed.phase), load(packed.increment), load(packed.amplitude),
            load(packed.step),  load(packed.lastStep),  load(packed.firstSteps)};
}

// kVectors times kWidth oscillators, frame by frame: each frame's terms go to its
// own vector of sums, acc + kWidth j, so nothing is set up per oscillator. The
// phase and the amplitude follow the scalar recurrences exactly (wrapping 32-bit).
// Two vectors at once halve the traffic to the sums.
template <typename L, int kVectors>
[[gnu::always_inline]] inline void AddAcross(int32_t* acc, const OscillatorFields& packed,
                                             int valid, int n) {
    AcrossLanes<L> o[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        o[v] = LoadAcross<L>(packed, L::kWidth * v, valid - L::kWidth * v);
    }
    typename L::Int frame = L::Splat(0u);
    for (int j = 0; j < n; ++j) {
        int32_t* const at = acc + L::kWidth * j;
        typename L::Int sum = L::Load(at);
        for (AcrossLanes<L>& lanes : o) {
            const typename L::Int cosine = TableCosine<L>(lanes.phase);
            sum = L::Add(sum, L::Mul(lanes.amplitude, cosine));
            lanes.phase = L::Add(lanes.phase, lanes.increment);
            lanes.amplitude =
                L::AddStep(lanes.amplitude, lanes.turn, frame, lanes.step, lanes.lastStep);
        }
        L::Store(at, sum);
        frame = L::Add(frame, L::Splat(1u));
    }
}

// Short runs (high speeds give sub-hops of a few dozen frames): across the
// oscillators, kWidth at a time, packed from their fields by their bits, instead
// of setting each one up for a batch or two of frames.
template <typename L>
[[gnu::always_inline]] inline void AddShortOscillators(int32_t* sums,
                                                       const OscillatorFields& oscillators,
                                                       const uint64_t* which, int words, int n) {
    constexpr int kWidth = L::kWidth;
    alignas(64) int32_t acc[kWidth * L::kAcrossFrames];
    for (int j = 0; j < n; ++j) {
        L::Store(acc + kWidth * j, L::Splat(0u));
    }
    // The six fields in OscillatorFields' order (signed and unsigned entries may
    // alias), packed: up to 3 kWidth - 1, 2 kWidth - 1 left over and kWidth new,
    // each packing writing kWidth.
    alignas(64) int32_t fields[6][3 * kWidth];
    const void* const from[6] = {oscillators.phase, oscillators.increment, oscillators.amplitude,
                                 oscillators.step,  oscillators.lastStep,  oscillators.firstSteps};
    const OscillatorFields packed = {reinterpret_cast<const uint32_t*>(fields[0]),
                                     reinterpret_cast<const uint32_t*>(fields[1]),
                                     fields[2],
                                     fields[3],
                                     fields[4],
                                     fields[5]};
    int count = 0;
    for (int w = 0; w < words; ++w) {
        for (int part = 0; part < 64 / kWidth; ++part) {
            const auto bits =
                static_cast<uint32_t>(which[w] >> (kWidth * part)) & ((1u << kWidth) - 1);
            if (bits == 0) {
                continue;
            }
            const int first = 64 * w + kWidth * part;
            for (int f = 0; f < 6; ++f) {
                L::Pack(fields[f] + count, static_cast<const int32_t*>(from[f]) + first, bits);
            }
            count += std::popcount(bits);
            if (count >= 2 * kWidth) {
                AddAcross<L, 2>(acc, packed, 2 * kWidth, n);
                count -= 2 * kWidth;
                // The fewer than kWidth left over, to the front.
                for (int32_t* field : fields) {
                    L::Store(field, L::Load(field + 2 * kWidth));
                }
            }
        }
    }
    if (count > kWidth) {
        AddAcross<L, 2>(acc, packed, count, n);
    } else if (count > 0) {
        AddAcross<L, 1>(acc, packed, count, n);
    }
    for (int j = 0; j < n; ++j) {
        sums[j] += L::SumLanes(L::Load(acc + kWidth * j));
    }
}

template <typename L>
[[gnu::always_inline]] inline void AddOscillatorsChosen(int32_t* sums,
                                                        const OscillatorFields& oscillators,
                                                        const uint64_t* which, int words, int n) {
    if (n <= L::kAcrossFrames) {
        AddShortOscillators<L>(sums, oscillators, which, words, n);
    } else {
        AddOscillatorsVector<L>(sums, oscillators, which, words, n);
    }
}

[[gnu::flatten, gnu::target("avx2,fma")]] void AddOscillatorsAvx2(
    int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which, int words, int n) {
    AddOscillatorsChosen<Avx2Lanes>(sums, oscillators, which, words, n);
}

[[gnu::flatten, gnu::target("avx512f,avx2,fma")]] void AddOscillatorsAvx512(
    int32_t* sums, const OscillatorFields& oscillators, const uint64_t* which, int words, int n) {
    AddOscillatorsChosen<Avx512Lanes>(sums, oscillators, which, words, n);
}

}  // namespace

AddNarrowOscillators VectorNarrowOscillators(OscillatorVector vector) {
    switch (vector) {
        case OscillatorVector::kAvx2:
            return CpuHasAvx2() ? AddOscillatorsAvx2 : nullptr;
        case OscillatorVector::kAvx512:
            return CpuHasAvx512() ? AddOscillatorsAvx512 : nullptr;
    }
    return nullptr;
}

#else

AddNarrowOscillators VectorNarrowOscillators(OscillatorVector) {
    return nullptr;
}

#endif

AddNarrowOscillators SelectNarrowOscillators() {
    if (UseAvx512Paths()) {
        return VectorNarrowOscillators(OscillatorVector::kAvx512);
    }
    if (UseAvx2Paths()) {
        return VectorNarrowOscillators(OscillatorVector::kAvx2);
    }
    return AddOscillatorsPortable;
}

}  // namespace murmova
