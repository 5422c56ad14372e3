#include "stretcher/measure_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stretcher/kernel_choice.h"
#include "stretcher/oscillator_kernel.h"
#include "stretcher/phase24.h"
#include "stretcher/stretch_tables.h"

namespace murmova {
namespace {

// A test that runs once through each path, named for it.
class OnEveryPath : public ::testing::TestWithParam<KernelChoice> {
  protected:
    void TearDown() override { SetKernelChoice(KernelChoice::kFastest); }
};

std::string PathName(const ::testing::TestParamInfo<KernelChoice>& info) {
    return info.param == KernelChoice::kPortable ? "Portable" : "Fastest";
}

#define MURMOVA_ON_EVERY_PATH(suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(Paths, suite,                                                       \
                             ::testing::Values(KernelChoice::kPortable, KernelChoice::kFastest), \
                             PathName)

// Spreading the spectrum into group lanes only moves values: every bin of every
// run lands in its row and lane on both paths, and nothing else is written.
class LaneSpreading : public OnEveryPath {};

TEST_P(LaneSpreading, PutsEveryBinInItsLaneAndNothingElse) {
    SetKernelChoice(GetParam());
    const SpreadLanes spread = SelectSpreadLanes();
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
    // Distinct exact values, so that any bin in a wrong place shows.
    std::vector<ComplexBin> current(bins), advanced(bins);
    std::vector<float> magnitude(bins);
    for (int k = 0; k < bins; ++k) {
        current[k] = {k + 0.25f, -(k + 0.5f)};
        advanced[k] = {10000.0f + k, -(20000.0f + k)};
        magnitude[k] = 30000.0f + k;
    }
    const size_t rows = static_cast<size_t>(widest) * lanes;
    constexpr float kUntouched = -1.0f;
    std::vector<float> expected(5 * rows, kUntouched);
    for (const LaneRun& run : runs) {
        for (int i = 0; i < run.groups; ++i) {
            for (int b = 0; b < run.width; ++b) {
                const int k = run.firstBin + run.width * i + b;
                const size_t at = static_cast<size_t>(b) * lanes + run.firstLane + i;
                expected[at] = current[k].re;
                expected[rows + at] = current[k].im;
                expected[2 * rows + at] = advanced[k].re;
                expected[3 * rows + at] = advanced[k].im;
                expected[4 * rows + at] = magnitude[k];
            }
        }
    }
    std::vector<float> lanes_out(5 * rows, kUntouched);
    spread({current.data(), advanced.data(), magnitude.data(), bins}, runs.data(),
           static_cast<int>(runs.size()), widest, lanes, lanes_out.data());
    for (size_t j = 0; j < lanes_out.size(); ++j) {
        ASSERT_EQ(lanes_out[j], expected[j])
            << "block " << j / rows << " row " << j % rows / lanes << " lane " << j % lanes;
    }
}

MURMOVA_ON_EVERY_PATH(LaneSpreading);

// The group update divides each group's phase deviation by the spacing without
// an integer division; it must give exactly C's truncating quotient for every
// deviation an unwrap can produce, on both paths.
class GroupUpdateDivision : public OnEveryPath {};

TEST_P(GroupUpdateDivision, MatchesTruncatingDivisionOverTheWholeDeviationRange) {
    SetKernelChoice(GetParam());
    const UpdateGroups update = SelectUpdateGroups();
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

MURMOVA_ON_EVERY_PATH(GroupUpdateDivision);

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

class OscillatorSetUp : public OnEveryPath {};

TEST_P(OscillatorSetUp, MatchesTheReferenceForEveryKindOfGroup) {
    SetKernelChoice(GetParam());
    const PrepareOscillators prepare = SelectPrepareOscillators();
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

MURMOVA_ON_EVERY_PATH(OscillatorSetUp);

}  // namespace
}  // namespace murmova
