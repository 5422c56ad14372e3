// What the x86 targets share (AVX2 instructions, which the AVX-512 target has
// too): moving bins into the lanes eight groups at a time, marking the sounding
// groups eight at a time, and the oscillators' lane operations on eight lanes.
// Compiled in each x86 target's region after measure_kernel-inl.h (kernel_choice.h).

// Row j becomes column j.
inline void Transpose8(__m256* r) {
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

// Eight groups of `width` bins (at most kGroupBatch), each `stride` bins apart in
// `transform`, into lanes: bin b of the eight goes to the eight floats at re + b *
// lanes and, its imaginary parts negated (SpectrumAnalyzer::Bin), at im + b *
// lanes. Reads 8 bins from every group's start.
inline void SpreadBins(const ComplexBin* transform, int stride, int width, float* re, float* im,
                       int lanes) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int first = 0; first < 2 * width; first += kGroupBatch) {
        // Row g: four bins of group g as re, im pairs; column c after transposing.
        __m256 r[kGroupBatch];
        for (int g = 0; g < kGroupBatch; ++g) {
            r[g] = _mm256_loadu_ps(&transform[g * stride].re + first);
        }
        Transpose8(r);
        const int end = std::min(first + kGroupBatch, 2 * width);
        for (int c = first; c < end; c += 2) {
            const size_t row = static_cast<size_t>(c >> 1) * lanes;
            _mm256_storeu_ps(re + row, r[c - first]);
            _mm256_storeu_ps(im + row, _mm256_xor_ps(r[c - first + 1], sign));
        }
    }
}

// Runs of groups up to kGroupBatch bins wide, eight groups at a time.
inline void SpreadRunByEight(const LaneSpread& in, const LaneRun& run, size_t rows, float* out) {
    const int w = run.width;
    int i = 0;
    // Whole batches whose reads (8 bins from the last group's first bin) stay
    // inside the transform; the rest one value at a time.
    for (; w <= kGroupBatch && i + kGroupBatch <= run.groups &&
           run.firstBin + w * (i + kGroupBatch - 1) + kGroupBatch <= in.bins + 1;
         i += kGroupBatch) {
        float* lane = out + run.firstLane + i;
        SpreadBins(in.transform + run.firstBin + w * i, w, w, lane + kCurrentRe * rows,
                   lane + kCurrentIm * rows, in.lanes);
    }
    SpreadGroups(in, run, i, run.groups, rows, out);
}
inline __m256i LoadEight(const int* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline uint64_t SignBits(__m256i lanes) {
    return static_cast<uint64_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

// MarkSoundingGroups eight groups a step: compares and the sign bits of their lanes.
int64_t MarkSoundingGroupsByEight(int count, const GroupFields& groups,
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

// The lane operations of the oscillators' vector paths (oscillator_kernel-inl.h) on eight
// 32-bit lanes.
struct Avx2Lanes {
    using Int = __m256i;
    using Float = __m256;
    static constexpr int kWidth = 8;
    // Batches of frames up to which the sums stay in registers: beside the
    // kernel's own, sixteen registers hold no more (12 measured slower at speed 2).
    static constexpr int kMaxHeldBatches = 8;
    // Runs up to this many frames go across the oscillators.
    static constexpr int kAcrossFrames = 64;
    static Int Splat(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static Float Splat(float v) { return _mm256_set1_ps(v); }
    static Int LaneIndex() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static Int Add(Int a, Int b) { return _mm256_add_epi32(a, b); }
    static Int Sub(Int a, Int b) { return _mm256_sub_epi32(a, b); }
    static Int Mul(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
    static Int Max(Int a, Int b) { return _mm256_max_epi32(a, b); }
    static Int Min(Int a, Int b) { return _mm256_min_epi32(a, b); }
    static Int Abs(Int a) { return _mm256_abs_epi32(a); }
    static Int TableIndex(Int phase) { return _mm256_srai_epi32(phase, kCosTableShift); }
    static Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
    static Int Round(Float a) { return _mm256_cvtps_epi32(a); }
    static Float Mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
    static Float MulAdd(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
    static Int Load(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const Int*>(p));
    }
    static void Store(int32_t* p, Int a) { _mm256_storeu_si256(reinterpret_cast<Int*>(p), a); }
    // The first `valid` lanes of p, zeros after.
    static Int LoadFirst(const int32_t* p, int valid) {
        return _mm256_maskload_epi32(
            p, _mm256_cmpgt_epi32(Splat(static_cast<uint32_t>(valid)), LaneIndex()));
    }
    // a + (before > frame ? step : last_step), lane by lane.
    static Int AddStep(Int a, Int before, Int frame, Int step, Int last_step) {
        return Add(a, _mm256_blendv_epi8(last_step, step, _mm256_cmpgt_epi32(before, frame)));
    }
    // The entries of `from` whose bits are set, in order, to `to`; the lanes after
    // them are left meaningless. Only those entries are read: the fields may end
    // before the eighth. maskload takes each lane's sign bit, here its bit of `bits`.
    static void Pack(int32_t* to, const int32_t* from, uint32_t bits) {
        const Int lanes =
            _mm256_sllv_epi32(Splat(bits), _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24));
        Store(to, _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(from, lanes),
                                              Load(kPackOrder[bits].data())));
    }
    static int32_t SumLanes(Int a) {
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
