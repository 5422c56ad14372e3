#include "stretcher/oscillator_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "stretcher/stretch_tables.h"
#include "stretcher/time_stretcher.h"
#include "tests/stretcher/kernel_targets.h"

namespace murmova {
namespace {

// The oscillator as the design states it, one frame at a time in 64 bits: the
// reference every path must match exactly.
std::vector<int64_t> ReferenceOscillator(const OscillatorRun& run, int n) {
    std::vector<int64_t> out(n);
    uint32_t phase = run.phase;
    int64_t amplitude = run.amplitude;
    for (int j = 0; j < n; ++j) {
        out[j] = amplitude * kCosTable[phase >> kCosTableShift];
        phase += run.increment;
        amplitude += j < run.ramp.firstSteps ? run.ramp.step : run.ramp.lastStep;
    }
    return out;
}

OscillatorRun RandomRun(std::mt19937& random, int64_t maxAmplitude, int n) {
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int64_t> amplitude(0, maxAmplitude);
    const int64_t from = amplitude(random);
    const int64_t to = amplitude(random);
    return {any(random), any(random), from, AmplitudeRamp::Make(from, to, n)};
}

// Lengths around the vector batch, around every count of batches whose sums the
// vector paths hold in registers, and the lengths sub-hops really have.
const int kLengths[] = {1,  2,  7,  8,  9,   15,  16,  17,  24,  28,  32,  33,   40,  48,
                        57, 64, 65, 85, 100, 128, 129, 170, 171, 192, 342, 1024, 2048};

TEST(OscillatorKernel, PortablePathsMatchTheReference) {
    ASSERT_TRUE(InitStretchTables());
    std::mt19937 random(7);
    for (int n : kLengths) {
        for (int trial = 0; trial < 20; ++trial) {
            const OscillatorRun loud = RandomRun(random, int64_t{1} << 24, n);
            std::vector<int64_t> wide(n, 5);
            AddOscillator(wide.data(), loud, n);
            const std::vector<int64_t> expected = ReferenceOscillator(loud, n);
            for (int j = 0; j < n; ++j) {
                ASSERT_EQ(wide[j], expected[j] + 5) << "n " << n << " frame " << j;
            }

            const OscillatorRun run = RandomRun(random, kNarrowSumAmplitude, n);
            std::vector<int32_t> narrow(n, -3);
            AddOscillator(narrow.data(), run, n);
            const std::vector<int64_t> reference = ReferenceOscillator(run, n);
            for (int j = 0; j < n; ++j) {
                ASSERT_EQ(narrow[j], reference[j] - 3) << "n " << n << " frame " << j;
            }
        }
    }
}

// Runs as the kernels read them: in fields, the selected ones marked in `which`.
struct FieldRuns {
    std::vector<uint32_t> phase, increment;
    std::vector<int> amplitude, step, lastStep, firstSteps;
    std::vector<uint64_t> which;

    FieldRuns(const std::vector<OscillatorRun>& runs, const std::vector<bool>& selected)
        : which((runs.size() + 63) / 64, 0) {
        for (size_t i = 0; i < runs.size(); ++i) {
            const OscillatorRun& run = runs[i];
            phase.push_back(run.phase);
            increment.push_back(run.increment);
            amplitude.push_back(static_cast<int>(run.amplitude));
            step.push_back(static_cast<int>(run.ramp.step));
            lastStep.push_back(static_cast<int>(run.ramp.lastStep));
            firstSteps.push_back(run.ramp.firstSteps);
            which[i / 64] |= static_cast<uint64_t>(selected[i]) << (i % 64);
        }
    }
    OscillatorFields Fields() const {
        return {phase.data(), increment.data(), amplitude.data(),
                step.data(),  lastStep.data(),  firstSteps.data()};
    }
    int Words() const { return static_cast<int>(which.size()); }
};

// Every target's narrow kernel, on the targets this processor has.
class NarrowOscillators : public testing::OnEveryTarget {};

TEST_P(NarrowOscillators, MatchOneAddOscillatorPerRun) {
    ASSERT_TRUE(InitStretchTables());
    const AddNarrowOscillators add = Kernels().addNarrowOscillators;
    // More entries than one word of bits holds; the unselected ones are loud, so
    // adding any of them would show.
    constexpr int kEntries = 150;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> entry(0, kEntries - 1);
    for (int n : kLengths) {
        const int padded = (n + kOscillatorBatch - 1) / kOscillatorBatch * kOscillatorBatch;
        for (int trial = 0; trial < 50; ++trial) {
            // Several oscillators into the same sums, within the 32-bit budget, as
            // the bank adds them, both in one call and one by one: a few, more than
            // one vector's lanes hold (of either width), more than two; the last
            // trials use the extremes of the budget.
            std::vector<int32_t> together(padded, 0), one_by_one(padded, 0), portable(n, 0);
            const int count = trial < 10   ? 4
                              : trial < 20 ? 12
                              : trial < 30 ? 21
                              : trial < 40 ? 37
                                           : 1;
            std::vector<OscillatorRun> runs;
            for (int i = 0; i < kEntries; ++i) {
                runs.push_back(RandomRun(random, int64_t{1} << 24, n));
            }
            std::vector<bool> selected(kEntries, false);
            for (int o = 0; o < count; ++o) {
                int i = entry(random);
                while (selected[i]) {
                    i = entry(random);
                }
                selected[i] = true;
                OscillatorRun& run = runs[i];
                run = RandomRun(random, kNarrowSumAmplitude / count, n);
                if (trial >= 45) {
                    run.amplitude = kNarrowSumAmplitude;
                    run.ramp = AmplitudeRamp::Make(kNarrowSumAmplitude, trial % 2 ? 0 : 7, n);
                }
                std::vector<bool> alone(kEntries, false);
                alone[i] = true;
                const FieldRuns one(runs, alone);
                add(one_by_one.data(), one.Fields(), one.which.data(), one.Words(), n);
                AddOscillator(portable.data(), run, n);
            }
            const FieldRuns all(runs, selected);
            add(together.data(), all.Fields(), all.which.data(), all.Words(), n);
            for (int j = 0; j < n; ++j) {
                ASSERT_EQ(together[j], portable[j]) << "n " << n << " frame " << j;
                ASSERT_EQ(one_by_one[j], portable[j]) << "n " << n << " frame " << j;
            }
        }
    }
}

// The vector targets compute the table's entries instead of reading them: one
// oscillator at amplitude 1 stepping one entry per frame must play the table
// itself, entry by entry, over the whole turn and across its wrap, both in one long
// run and in short runs (which a vector path may compute another way), each a new
// oscillator starting where the last one stopped.
TEST_P(NarrowOscillators, PlayEveryTableEntry) {
    ASSERT_TRUE(InitStretchTables());
    const AddNarrowOscillators add = Kernels().addNarrowOscillators;
    constexpr int kFrames = kCosTableSize + kOscillatorBatch;
    for (const int length : {kFrames, 28, 64}) {
        for (uint32_t offset : {0u, (1u << kCosTableShift) - 1}) {
            std::vector<int32_t> sums;
            for (int start = 0; start < kFrames; start += length) {
                const int n = std::min(length, kFrames - start);
                const FieldRuns run({{offset + (static_cast<uint32_t>(start) << kCosTableShift),
                                      1u << kCosTableShift, 1, AmplitudeRamp::Make(1, 1, n)}},
                                    {true});
                std::vector<int32_t> part(n + kOscillatorBatch, 0);
                add(part.data(), run.Fields(), run.which.data(), run.Words(), n);
                sums.insert(sums.end(), part.begin(), part.begin() + n);
            }
            for (int j = 0; j < kFrames; ++j) {
                ASSERT_EQ(sums[j], kCosTable[j % kCosTableSize])
                    << "entry " << j << ", offset " << offset << ", runs of " << length;
            }
        }
    }
}

MURMOVA_ON_EVERY_TARGET(NarrowOscillators);

}  // namespace
}  // namespace murmova
