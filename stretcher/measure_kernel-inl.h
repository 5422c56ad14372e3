// The measurement's and the set-up's bodies, which every target compiles in its
// own region (kernel_choice.h); no include guard, and no includes: the target's
// source includes kernel_region.h first. A target supplies how it moves a run's
// bins (SpreadLanesBody), its lane batch and sub-hop count (MeasureLanesBody) and
// how it marks the sounding groups (after PrepareOscillatorsBody).

static_assert(sizeof(ComplexBin) == 2 * sizeof(float), "spectra are read as floats");

// Blocks of SpreadLanes' output, each `widest` rows of lanes.
enum LaneBlock { kCurrentRe, kCurrentIm, kAdvancedRe, kAdvancedIm, kMagnitude };

// Groups [first, end) of a run into their lanes of X, one value at a time.
void SpreadGroups(const LaneSpread& in, const LaneRun& run, int first, int end, size_t rows,
                  float* out) {
    for (int i = first; i < end; ++i) {
        for (int b = 0; b < run.width; ++b) {
            const int k = run.firstBin + run.width * i + b;
            float* at = out + static_cast<size_t>(b) * in.lanes + run.firstLane + i;
            const ComplexBin x = SpectrumAnalyzer::Bin(in.transform, k);
            at[kCurrentRe * rows] = x.re;
            at[kCurrentIm * rows] = x.im;
        }
    }
}

// Y' from the X the lanes hold, and the loop over the new X's magnitudes: lane by
// lane, with restrict pointers, so that each vectorises for its target.
[[gnu::always_inline]] inline void AdvanceLanes(const float* __restrict x_re,
                                                const float* __restrict x_im,
                                                const float* __restrict rotation_re,
                                                const float* __restrict rotation_im, int count,
                                                float* __restrict y_re, float* __restrict y_im) {
    for (int j = 0; j < count; ++j) {
        y_re[j] = x_re[j] * rotation_re[j] - x_im[j] * rotation_im[j];
        y_im[j] = x_im[j] * rotation_re[j] + x_re[j] * rotation_im[j];
    }
}

[[gnu::always_inline]] inline void LaneMagnitudes(const float* __restrict x_re,
                                                  const float* __restrict x_im, int count,
                                                  float* __restrict magnitude) {
    for (int j = 0; j < count; ++j) {
        magnitude[j] = std::sqrt(x_re[j] * x_re[j] + x_im[j] * x_im[j]);
    }
}

// Moves one run's bins into the lanes of X; bin 0 may come out as the transform
// has it.
using SpreadRun = void (*)(const LaneSpread& in, const LaneRun& run, size_t rows, float* out);

// With the target's own way of moving the bins.
template <SpreadRun kSpreadRun>
[[gnu::always_inline]] inline void SpreadLanesBody(const LaneSpread& in, float* out) {
    const size_t rows = static_cast<size_t>(in.widest) * in.lanes;
    // Only the lanes of each row's span hold bins.
    auto each_span = [&](auto work) {
        for (int b = 0; b < in.widest; ++b) {
            const int begin = in.rowSpan[2 * b];
            work(static_cast<size_t>(b) * in.lanes + begin, in.rowSpan[2 * b + 1] - begin);
        }
    };
    each_span([&](size_t at, int count) {
        AdvanceLanes(out + kCurrentRe * rows + at, out + kCurrentIm * rows + at,
                     in.hopRotation + at, in.hopRotation + rows + at, count,
                     out + kAdvancedRe * rows + at, out + kAdvancedIm * rows + at);
    });
    for (int r = 0; r < in.runCount; ++r) {
        kSpreadRun(in, in.runs[r], rows, out);
    }
    each_span([&](size_t at, int count) {
        LaneMagnitudes(out + kCurrentRe * rows + at, out + kCurrentIm * rows + at, count,
                       out + kMagnitude * rows + at);
    });
    // Bin 0 is real: its magnitude is |re|, which the square root of its square
    // misses for the tiniest values.
    for (int r = 0; r < in.runCount; ++r) {
        if (in.runs[r].firstBin == 0 && in.runs[r].groups > 0) {
            const size_t at = in.runs[r].firstLane;
            const ComplexBin x = SpectrumAnalyzer::Bin(in.transform, 0);
            out[kCurrentRe * rows + at] = x.re;
            out[kCurrentIm * rows + at] = x.im;
            out[kMagnitude * rows + at] = std::fabs(x.re);
        }
    }
}

// One row: adds bin b of each of `lanes` group lanes to their sums. Separate, with
// restrict pointers, so that the compiler sees the row's arrays do not overlap.
// Entries past a group's width are zero and add a zero: the sums start at +0 and
// so are never -0, and adding a zero of either sign leaves any other sum as it is.
[[gnu::always_inline]] inline void AddBinRow(
    const float* __restrict x_re, const float* __restrict x_im, const float* __restrict y_re,
    const float* __restrict y_im, const float* __restrict rotation_re,
    const float* __restrict rotation_im, float lambda, int lanes, float* __restrict zr,
    float* __restrict zi) {
    for (int i = 0; i < lanes; ++i) {
        const float ur = x_re[i] + lambda * y_re[i];
        const float ui = x_im[i] + lambda * y_im[i];
        const float tr = rotation_re[i] * ur - rotation_im[i] * ui;
        const float ti = rotation_re[i] * ui + rotation_im[i] * ur;
        zr[i] += tr;
        zi[i] += ti;
    }
}

// One row of the centroids: adds |X| times the weight of bin b to every lane's sums
// (zero past a group's width, as in AddBinRow).
[[gnu::always_inline]] inline void AddCentroidRow(const float* __restrict magnitude,
                                                  const float* __restrict weight_re,
                                                  const float* __restrict weight_im, int lanes,
                                                  float* __restrict cr, float* __restrict ci) {
    for (int i = 0; i < lanes; ++i) {
        cr[i] += magnitude[i] * weight_re[i];
        ci[i] += magnitude[i] * weight_im[i];
    }
}

// The sums of lanes [first, first + kBatch) at sub-hops [firstSubHop, firstSubHop +
// kSubHops): each row's spectrum is read once for all of them, and their sums stay
// in registers; each lane still adds its bins in row order. A row whose span misses
// the batch is skipped; lanes outside the span but inside the batch hold zeros.
template <int kBatch, int kSubHops>
[[gnu::always_inline]] inline void SumLaneBatch(const GroupLanes& in, int widest, int lanes,
                                                int firstSubHop, int first, float* __restrict re,
                                                float* __restrict im) {
    const size_t rows = static_cast<size_t>(widest) * lanes;
    const float* x_re = in.spectrum;
    const float* x_im = x_re + rows;
    const float* y_re = x_im + rows;
    const float* y_im = y_re + rows;
    const float* rotation = in.rotation + static_cast<size_t>(firstSubHop) * 2 * rows;
    float zr[kSubHops][kBatch] = {};
    float zi[kSubHops][kBatch] = {};
    for (int b = 0; b < widest; ++b) {
        if (first + kBatch <= in.rowSpan[2 * b] || first >= in.rowSpan[2 * b + 1]) {
            continue;
        }
        const size_t at = static_cast<size_t>(b) * lanes + first;
        // Unrolled, or the sums go through memory.
#pragma GCC unroll 8
        for (int s = 0; s < kSubHops; ++s) {
            const float* rotation_re = rotation + s * 2 * rows + at;
            AddBinRow(x_re + at, x_im + at, y_re + at, y_im + at, rotation_re, rotation_re + rows,
                      in.lambda[firstSubHop + s], kBatch, zr[s], zi[s]);
        }
    }
    for (int s = 0; s < kSubHops; ++s) {
        const size_t out = static_cast<size_t>(firstSubHop + s) * lanes + first;
        std::copy_n(zr[s], kBatch, re + out);
        std::copy_n(zi[s], kBatch, im + out);
    }
}

// The sums of every lane at sub-hops [firstSubHop, firstSubHop + kSubHops):
// kWideBatch lanes a step where they fit, so that a wide vector path fills its
// registers, then kGroupBatch at a time.
template <int kWideBatch, int kSubHops>
[[gnu::always_inline]] inline void SumSubHops(const GroupLanes& in, int widest, int lanes,
                                              int firstSubHop, float* re, float* im) {
    int first = 0;
    for (; first + kWideBatch <= lanes; first += kWideBatch) {
        SumLaneBatch<kWideBatch, kSubHops>(in, widest, lanes, firstSubHop, first, re, im);
    }
    for (; first < lanes; first += kGroupBatch) {
        SumLaneBatch<kGroupBatch, kSubHops>(in, widest, lanes, firstSubHop, first, re, im);
    }
}

// kSubHops at a time, as many as the target's registers hold sums for.
template <int kWideBatch, int kSubHops>
[[gnu::always_inline]] inline void MeasureLanesBody(const GroupLanes& in, const LaneResults& out) {
    // Copied out of the structures: the loop counts must not look as if the
    // results' stores could change them, or the loops do not vectorise.
    const int widest = in.widest;
    const int lanes = in.lanes;
    const int sub_hops = in.subHops;
    float* __restrict re = out.re;
    float* __restrict im = out.im;
    int* __restrict amplitude = out.amplitude;
    int* __restrict phase24 = out.phase24;
    int a = 0;
    for (; a + kSubHops <= sub_hops; a += kSubHops) {
        SumSubHops<kWideBatch, kSubHops>(in, widest, lanes, a, re, im);
    }
    for (; a < sub_hops; ++a) {
        SumSubHops<kWideBatch, 1>(in, widest, lanes, a, re, im);
    }
    for (int a = 0; a < sub_hops; ++a) {
        const float weight = in.weight[a];
        const size_t at = static_cast<size_t>(a) * lanes;
        for (int i = 0; i < lanes; ++i) {
            const float z_re = re[at + i];
            const float z_im = im[at + i];
            amplitude[at + i] = AmplitudeQ16(weight * std::sqrt(z_re * z_re + z_im * z_im));
            phase24[at + i] = Phase24(Atan2(z_im, z_re));
        }
    }
}

void MeasureCentroidsBody(const CentroidLanes& in, const CentroidResults& out) {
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
        AddCentroidRow(in.magnitude + at, in.weight + at, in.weight + rows + at,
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

void UpdateGroupsBody(const GroupMeasurement& in, const GroupFields& groups) {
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
