#include "stretcher/measure_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stretcher/kernel_choice.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/phase24.h"
#include "stretcher/stretch_tables.h"
#include "tests/stretcher/kernel_targets.h"

namespace murmova {
namespace {

using testing::OnEveryTarget;

// Spreading a frame into group lanes: every bin of every run, as the transform
// gives it, lands in its row and lane of X on both paths, nothing else of X is
// written, the X the lanes held turns by the hop's rotation into Y', and |X|
// follows from X, bin 0's as |re|.
class LaneSpreading : public OnEveryTarget {};

TEST_P(LaneSpreading, MovesEveryBinToItsLaneAndTheFrameBeforeToYPrime) {
    const SpreadLanes spread = Kernels().spreadLanes;
    // Every width up to past a vector batch, group counts with and without a
    // partial batch, and a last run that ends at the spectrum's end, where a whole
    // batch's reads would run past it.
    const int widths[] = {4, 6, 1, 2, 3, 5, 7, 8, 9, 4};
    const int groups[] = {17, 10, 8, 9, 16, 3, 8, 11, 5, 24};
    std::vector<LaneRun> runs;
    int bins = 0, lanes = 0, widest = 0;
    for (size_t r = 0; r < std::size(widths); ++r) {
        runs.push_back({bins, lanes, groups[r], widths[r]});
        bins += groups[r] * widths[r];
        lanes += groups[r];
        widest = std::max(widest, widths[r]);
    }
    lanes = (lanes + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
    const size_t rows = static_cast<size_t>(widest) * lanes;
    // Each row's span, as the oscillator bank lays it out.
    std::vector<int> row_span(2 * widest);
    for (int b = 0; b < widest; ++b) {
        int begin = lanes, end = 0;
        for (const LaneRun& run : runs) {
            if (run.width > b) {
                begin = std::min(begin, run.firstLane);
                end = std::max(end, run.firstLane + run.groups);
            }
        }
        row_span[2 * b] = begin / kGroupBatch * kGroupBatch;
        row_span[2 * b + 1] = (end + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
    }
    // Distinct values, and rotations in eighths, so that every product and sum is
    // exact and any bin in a wrong place shows. Bin 0 of the second frame is so
    // small that its square underflows.
    std::vector<ComplexBin> before(bins + 1), current(bins + 1);
    for (int k = 0; k <= bins; ++k) {
        before[k] = {10000.0f + k, -(20000.0f + k)};
        current[k] = {k + 0.25f, -(k + 0.5f)};
    }
    current[0] = {-2e-30f, 5.0f};
    // As the bank lays them out, every entry past a group's width is zero, in the
    // lanes and in the rotations, and must stay so: the measurement adds them.
    std::vector<float> rotation(2 * rows, 0.0f);
    std::vector<float> expected(5 * rows, 0.0f);
    for (const LaneRun& run : runs) {
        for (int i = 0; i < run.groups; ++i) {
            for (int b = 0; b < run.width; ++b) {
                const int k = run.firstBin + run.width * i + b;
                const size_t at = static_cast<size_t>(b) * lanes + run.firstLane + i;
                rotation[at] = static_cast<float>(at % 17) / 8.0f - 1.0f;
                rotation[rows + at] = static_cast<float>(at % 13) / 8.0f - 0.75f;
                const ComplexBin y = SpectrumAnalyzer::Bin(before.data(), k);
                const ComplexBin x = SpectrumAnalyzer::Bin(current.data(), k);
                const float r_re = rotation[at], r_im = rotation[rows + at];
                expected[at] = x.re;
                expected[rows + at] = x.im;
                expected[2 * rows + at] = y.re * r_re - y.im * r_im;
                expected[3 * rows + at] = y.im * r_re + y.re * r_im;
                expected[4 * rows + at] = k == 0 ? 1e-30f : std::sqrt(x.re * x.re + x.im * x.im);
            }
        }
    }
    std::vector<float> lanes_out(5 * rows, 0.0f);
    for (const std::vector<ComplexBin>* frame : {&before, &current}) {
        spread({frame->data(), bins, runs.data(), static_cast<int>(runs.size()), rotation.data(),
                row_span.data(), widest, lanes},
               lanes_out.data());
    }
    for (size_t j = 0; j < lanes_out.size(); ++j) {
        ASSERT_EQ(lanes_out[j], expected[j])
            << "block " << j / rows << " row " << j % rows / lanes << " lane " << j % lanes;
    }
}

MURMOVA_ON_EVERY_TARGET(LaneSpreading);

// The measurement, one group and sub-hop at a time as the design states it: the
// reference every path must match bit for bit.
struct LaneSum {
    float re, im;
};

LaneSum ReferenceSum(const std::vector<float>& spectrum, const float* rotation, size_t rows,
                     int lanes, int lane, int width, float lambda) {
    float zr = 0.0f, zi = 0.0f;
    for (int b = 0; b < width; ++b) {
        const size_t at = static_cast<size_t>(b) * lanes + lane;
        const float ur = spectrum[at] + lambda * spectrum[2 * rows + at];
        const float ui = spectrum[rows + at] + lambda * spectrum[3 * rows + at];
        zr += rotation[at] * ur - rotation[rows + at] * ui;
        zi += rotation[at] * ui + rotation[rows + at] * ur;
    }
    return {zr, zi};
}

// Groups in lanes whose rows end and start inside a batch of the widest vector
// (the wide groups' extra rows begin at lane 8), with random values in `blocks`
// blocks of rows, zero past every group's width as the bank lays them out.
struct RandomLanes {
    std::vector<int> width;  // per group
    int count, lanes, widest;
    size_t rows;
    std::vector<int> rowSpan;
    std::vector<float> values;

    RandomLanes(int blocks, std::mt19937& random) {
        const int widths[] = {4, 6, 2, 5, 1};
        const int groups[] = {8, 9, 3, 13, 2};
        for (size_t r = 0; r < std::size(widths); ++r) {
            width.insert(width.end(), groups[r], widths[r]);
        }
        count = static_cast<int>(width.size());
        lanes = (count + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
        widest = *std::max_element(width.begin(), width.end());
        rows = static_cast<size_t>(widest) * lanes;
        rowSpan.resize(2 * widest);
        values.assign(blocks * rows, 0.0f);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int b = 0; b < widest; ++b) {
            int begin = lanes, end = 0;
            for (int i = 0; i < count; ++i) {
                if (width[i] > b) {
                    begin = std::min(begin, i);
                    end = i + 1;
                    for (int block = 0; block < blocks; ++block) {
                        values[block * rows + static_cast<size_t>(b) * lanes + i] = value(random);
                    }
                }
            }
            rowSpan[2 * b] = begin / kGroupBatch * kGroupBatch;
            rowSpan[2 * b + 1] = (end + kGroupBatch - 1) / kGroupBatch * kGroupBatch;
        }
    }
};

class GroupMeasurement : public OnEveryTarget {};

TEST_P(GroupMeasurement, MatchesTheReferenceForEveryGroupAndSubHop) {
    const MeasureLanes measure = Kernels().measureLanes;
    // More sub-hops than any path measures at once, and not a multiple of any.
    constexpr int kSubHops = 7;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // The spectrum's four blocks, then each sub-hop's rotation, re and im.
    const RandomLanes layout(4 + 2 * kSubHops, random);
    const std::vector<int>& width = layout.width;
    const int count = layout.count, lanes = layout.lanes, widest = layout.widest;
    const size_t rows = layout.rows;
    const std::vector<float> spectrum(layout.values.begin(), layout.values.begin() + 4 * rows);
    const std::vector<float> rotation(layout.values.begin() + 4 * rows, layout.values.end());
    std::vector<float> lambda(kSubHops), weight(kSubHops);
    for (int a = 0; a < kSubHops; ++a) {
        lambda[a] = a == kSubHops - 1 ? 0.0f : value(random) + 1.0f;
        weight[a] = 0.25f * (value(random) + 2.0f);
    }
    std::vector<float> re(kSubHops * lanes), im(kSubHops * lanes);
    std::vector<int> amplitude(kSubHops * lanes), phase(kSubHops * lanes);
    measure({spectrum.data(), rotation.data(), layout.rowSpan.data(), lambda.data(), weight.data(),
             widest, lanes, kSubHops},
            {re.data(), im.data(), amplitude.data(), phase.data()});
    for (int a = 0; a < kSubHops; ++a) {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(::testing::Message() << "sub-hop " << a << ", group " << i);
            const LaneSum z = ReferenceSum(spectrum, rotation.data() + a * 2 * rows, rows, lanes, i,
                                           width[i], lambda[a]);
            const size_t at = static_cast<size_t>(a) * lanes + i;
            ASSERT_EQ(std::bit_cast<uint32_t>(re[at]), std::bit_cast<uint32_t>(z.re));
            ASSERT_EQ(std::bit_cast<uint32_t>(im[at]), std::bit_cast<uint32_t>(z.im));
            ASSERT_EQ(amplitude[at],
                      AmplitudeQ16(weight[a] * std::sqrt(z.re * z.re + z.im * z.im)));
            ASSERT_EQ(phase[at], Phase24(Atan2(z.im, z.re)));
        }
    }
}

MURMOVA_ON_EVERY_TARGET(GroupMeasurement);

// The centroids: per group, the sums of |X| times the weight in bin order, and
// the angle of those sums plus the previous frame's, bit for bit.
class CentroidMeasurement : public OnEveryTarget {};

TEST_P(CentroidMeasurement, MatchesTheReferenceForEveryGroup) {
    const MeasureCentroids measure = Kernels().measureCentroids;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // |X|, then the weights' re and im.
    const RandomLanes layout(3, random);
    const size_t rows = layout.rows;
    const int lanes = layout.lanes;
    std::vector<float> previous_re(lanes), previous_im(lanes);
    for (int i = 0; i < lanes; ++i) {
        previous_re[i] = value(random);
        previous_im[i] = value(random);
    }
    // Junk where the results go: the kernel must clear its sums itself.
    std::vector<float> re(lanes, 7.0f), im(lanes, 7.0f);
    std::vector<int> phase(lanes, 7);
    measure({layout.values.data(), layout.values.data() + rows, layout.rowSpan.data(),
             layout.widest, lanes},
            {previous_re.data(), previous_im.data(), re.data(), im.data(), phase.data()});
    for (int i = 0; i < layout.count; ++i) {
        SCOPED_TRACE(::testing::Message() << "group " << i);
        float cr = 0.0f, ci = 0.0f;
        for (int b = 0; b < layout.width[i]; ++b) {
            const size_t at = static_cast<size_t>(b) * lanes + i;
            cr += layout.values[at] * layout.values[rows + at];
            ci += layout.values[at] * layout.values[2 * rows + at];
        }
        ASSERT_EQ(std::bit_cast<uint32_t>(re[i]), std::bit_cast<uint32_t>(cr));
        ASSERT_EQ(std::bit_cast<uint32_t>(im[i]), std::bit_cast<uint32_t>(ci));
        ASSERT_EQ(phase[i], Phase24(Atan2(ci + previous_im[i], cr + previous_re[i])));
    }
}

MURMOVA_ON_EVERY_TARGET(CentroidMeasurement);

// The group update divides each group's phase deviation by the spacing without
// an integer division; it must give exactly C's truncating quotient for every
// deviation an unwrap can produce, on both paths.
class GroupUpdateDivision : public OnEveryTarget {};

TEST_P(GroupUpdateDivision, MatchesTruncatingDivisionOverTheWholeDeviationRange) {
    const UpdateGroups update = Kernels().updateGroups;
    constexpr int kHalfTurn = 1 << 23;
    constexpr int kBatch = 4096;
    std::vector<int> amplitude(kBatch, 1000), phase(kBatch), start(kBatch), target(kBatch),
        measured(kBatch), frequency(kBatch), centre(kBatch, 0), oscillator(kBatch);
    // Powers of two, odd and prime spacings, the sub-hop lengths of common hops,
    // and the largest an analysis frame allows.
    for (const int spacing : {1, 2, 3, 7, 64, 147, 1000, 4093, 8192}) {
        for (int first = -kHalfTurn + 1; first <= kHalfTurn; first += kBatch) {
            for (int i = 0; i < kBatch; ++i) {
                // With the previous phase and centre frequency 0, the deviation is
                // minus the measured phase, wrapped to (-2^23, 2^23].
                phase[i] = -(first + i);
                target[i] = 1000;
                measured[i] = 0;
            }
            update({amplitude.data(), phase.data(), kBatch, spacing, 1},
                   {start.data(), target.data(), measured.data(), frequency.data(), centre.data(),
                    oscillator.data()});
            for (int i = 0; i < kBatch; ++i) {
                const int quotient = (first + i) / spacing;
                const int expected =
                    -quotient == kSilentFrequency ? kSilentFrequency - 1 : -quotient;
                if (frequency[i] != expected) {
                    FAIL() << "deviation " << first + i << " spacing " << spacing << ": "
                           << frequency[i] << " instead of " << expected;
                }
            }
        }
    }
}

MURMOVA_ON_EVERY_TARGET(GroupUpdateDivision);

// The oscillator set-up for a sub-hop, one group at a time as the design states
// it: the reference both paths must match exactly.
struct GroupRecord {
    int start, target, frequency, oscillator;
    int phase;  // of the run, for a sounding group
    AmplitudeRamp ramp;
};

GroupRecord ReferenceSetUp(GroupRecord g, int frames) {
    if (g.frequency == kSilentFrequency) {
        g.oscillator = kRestartPhase;
        return g;
    }
    const float omega = static_cast<float>(g.frequency) * kRadiansPerPhase24;
    if (omega < -3.1415927f) {
        g.start = 0;
        g.frequency = kSilentFrequency;
        g.oscillator = kRestartPhase;
        return g;
    }
    if (omega < -3.12f) {
        const float fade = (omega + 3.1415927f) * kNyquistFadeScale;
        g.start = static_cast<int>(static_cast<float>(g.start) * fade);
        g.target = static_cast<int>(static_cast<float>(g.target) * fade);
    }
    g.phase = g.oscillator;
    g.ramp = AmplitudeRamp::Make(g.start, g.target, frames);
    const uint32_t end = (static_cast<uint32_t>(g.oscillator) << 8) +
                         (static_cast<uint32_t>(g.frequency) << 8) * static_cast<uint32_t>(frames);
    g.oscillator = static_cast<int>((end >> 8) & 0xFFFFFF);
    return g;
}

class OscillatorSetUp : public OnEveryTarget {};

TEST_P(OscillatorSetUp, MatchesTheReferenceForEveryKindOfGroup) {
    const PrepareOscillators prepare = Kernels().prepareOscillators;
    std::mt19937 random(17);
    std::uniform_int_distribution<int> amplitude(0, kMaxAmplitude);
    std::uniform_int_distribution<int> quiet(0, static_cast<int>(kNarrowSumAmplitude) + 2);
    std::uniform_int_distribution<int> phase(0, 0xFFFFFF);
    // Silent; ordinary, rising and falling, near 0 Hz; in the Nyquist fade; at and
    // past the Nyquist frequency.
    const int frequencies[] = {kSilentFrequency, -2,       -123457,  -4000000, 4000000,
                               -8335000,         -8370000, -8388608, -8388000, -9000000};
    constexpr int kGroups = 203;  // not a multiple of any vector width
    for (const int frames : {1, 2, 7, 170, 171, 8191, 8192, 8193, 1 << 20, 1 << 25}) {
        std::vector<int> start(kGroups), target(kGroups), frequency(kGroups), oscillator(kGroups),
            centre(kGroups), measured(kGroups), step(kGroups), last_step(kGroups),
            first_steps(kGroups);
        std::vector<uint32_t> run_phase(kGroups), increment(kGroups);
        std::vector<uint64_t> narrow((kGroups + 63) / 64), wide((kGroups + 63) / 64);
        std::vector<GroupRecord> expected(kGroups);
        for (int i = 0; i < kGroups; ++i) {
            // The extremes of the amplitude range and of a narrow oscillator's, then
            // any, half of them within the narrow budget or just past it.
            auto any = [&] { return i % 2 ? quiet(random) : amplitude(random); };
            start[i] = i % 7 == 0   ? kMaxAmplitude
                       : i % 7 == 1 ? 0
                       : i % 7 == 2 ? static_cast<int>(kNarrowSumAmplitude)
                                    : any();
            target[i] = i % 5 == 0   ? 0
                        : i % 5 == 1 ? kMaxAmplitude
                        : i % 5 == 2 ? static_cast<int>(kNarrowSumAmplitude) + 1
                                     : any();
            frequency[i] = frequencies[i % std::size(frequencies)];
            oscillator[i] = i % 3 == 0 ? kRestartPhase : phase(random);
            expected[i] =
                ReferenceSetUp({start[i], target[i], frequency[i], oscillator[i], 0, {}}, frames);
        }
        const int64_t narrow_peaks =
            prepare(kGroups, frames,
                    {start.data(), target.data(), measured.data(), frequency.data(), centre.data(),
                     oscillator.data()},
                    {run_phase.data(), increment.data(), step.data(), last_step.data(),
                     first_steps.data(), narrow.data(), wide.data()});
        int64_t expected_peaks = 0;
        for (int i = 0; i < kGroups; ++i) {
            const GroupRecord& e = expected[i];
            SCOPED_TRACE(::testing::Message() << "group " << i << ", " << frames << " frames");
            ASSERT_EQ(start[i], e.start);
            ASSERT_EQ(target[i], e.target);
            ASSERT_EQ(frequency[i], e.frequency);
            ASSERT_EQ(oscillator[i], e.oscillator);
            const bool sounding = e.frequency != kSilentFrequency;
            const int peak = std::max(e.start, e.target);
            const bool fits = peak <= kNarrowSumAmplitude;
            ASSERT_EQ(narrow[i / 64] >> (i % 64) & 1, sounding && fits);
            ASSERT_EQ(wide[i / 64] >> (i % 64) & 1, sounding && !fits);
            expected_peaks += sounding && fits ? peak : 0;
            if (sounding) {
                ASSERT_EQ(run_phase[i], static_cast<uint32_t>(e.phase) << 8);
                ASSERT_EQ(increment[i], static_cast<uint32_t>(e.frequency) << 8);
                ASSERT_EQ(step[i], e.ramp.step);
                ASSERT_EQ(last_step[i], e.ramp.lastStep);
                ASSERT_EQ(first_steps[i], e.ramp.firstSteps);
            }
        }
        ASSERT_EQ(narrow_peaks, expected_peaks) << frames << " frames";
    }
}

MURMOVA_ON_EVERY_TARGET(OscillatorSetUp);

}  // namespace
}  // namespace murmova
