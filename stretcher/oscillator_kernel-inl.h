// The oscillators' vector path, written once over the lane operations of a
// target (L: Avx2Lanes, Avx512Lanes) and compiled in that target's region
// (kernel_choice.h); no include guard and no includes (kernel_region.h).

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
