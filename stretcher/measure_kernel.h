#pragma once

#include <cstdint>

#include "stretcher/spectrum_analyzer.h"

namespace murmova {

// Group lanes per step of the measurement: a multiple of every vector width.
inline constexpr int kGroupBatch = 8;

// A multiple of every vector width, for arrays of group records.
inline constexpr int kRecordBatch = 16;
static_assert(kRecordBatch % kGroupBatch == 0, "records are laid out as group lanes");

// Larger amplitudes saturate the output on their own; the cap keeps the float to
// integer conversion and the ramp arithmetic defined for any input.
inline constexpr int kMaxAmplitude = 1 << 24;

// A Q16 amplitude from a linear magnitude, rounded, capped at kMaxAmplitude.
// Branch-free, so that loops over groups vectorise; NaN gives 0.
inline int AmplitudeQ16(float magnitude) {
    float q16 = magnitude * 65536.0f + 0.5f;
    q16 = q16 > 0.0f ? q16 : 0.0f;
    q16 = q16 < static_cast<float>(kMaxAmplitude) ? q16 : static_cast<float>(kMaxAmplitude);
    return static_cast<int>(q16);
}

// One channel's groups at every sub-hop of a hop, laid out in lanes so that a loop
// step works on many groups at once: row b holds bin b of every group, `lanes`
// entries a row (the group count rounded up to a multiple of kGroupBatch). Every entry past a
// group's width is zero, in the spectrum and in the rotations alike, so that it
// adds nothing.
struct GroupLanes {
    const float* spectrum;  // `widest` rows each of X re, X im, Y' re, Y' im
    // Per sub-hop a, `widest` rows of re, then of im: e^(i 2 pi k (m - c_a) / N).
    const float* rotation;
    // Per row, its first and end lane (multiples of kGroupBatch): the lanes outside
    // hold no bin of any group (narrow groups end before the wide ones), so the
    // row's step skips them.
    const int* rowSpan;
    const float* lambda;  // per sub-hop: weight of Y' relative to X
    const float* weight;  // per sub-hop: weight of the sum, O_a
    int widest;           // bins in the widest group
    int lanes;
    int subHops;
};

// Adjacent groups of one width: group lane firstLane + i holds bins firstBin +
// width * i up to width of them, row b bin b.
struct LaneRun {
    int firstBin;
    int firstLane;
    int groups;
    int width;
};

// One channel's new analysis frame and where its bins go.
struct LaneSpread {
    // X as its transform (SpectrumAnalyzer::Bin), `bins` + 1 entries.
    const ComplexBin* transform;
    int bins;
    const LaneRun* runs;
    int runCount;
    // `widest` rows of re, then of im: e^(-i 2 pi k m / N), a hop's delay of bin k.
    const float* hopRotation;
    const int* rowSpan;  // as GroupLanes::rowSpan
    int widest;
    int lanes;
};

// Moves one channel's group lanes on to a new frame: `out` holds five blocks of
// `widest` rows of `lanes` entries, X re, X im, Y' re, Y' im and |X|
// (GroupLanes::spectrum, then CentroidLanes::magnitude). The X the lanes held,
// turned by a hop, becomes Y'; then every bin of the runs goes to its lane of X,
// and |X| follows from it (|re| for bin 0, which is real). Entries outside the
// runs stay zero where they and the hop rotation are zero, as GroupLanes needs.
using SpreadLanes = void (*)(const LaneSpread& in, float* out);

// Per sub-hop a and lane i, at a * lanes + i: the group's signal Z = sum over its
// bins, in bin order, of (X + lambda_a Y') times the sub-hop's rotation; its Q16
// amplitude O_a |Z|; its phase.
struct LaneResults {
    float* re;
    float* im;
    int* amplitude;
    int* phase24;
};

using MeasureLanes = void (*)(const GroupLanes& in, const LaneResults& out);

// One channel's magnitudes and centroid weights in the same lanes.
struct CentroidLanes {
    const float* magnitude;  // `widest` rows of |X|
    const float* weight;     // `widest` rows of re, then of im: e^(-i 2 pi k / N)
    const int* rowSpan;
    int widest;
    int lanes;
};

// Per lane: this frame's centroid sums (|X| times the weight, summed in bin order)
// into current_re and current_im, and in phase24 the angle of these sums plus the
// previous frame's: the group's expected phase advance per frame.
struct CentroidResults {
    const float* previousRe;
    const float* previousIm;
    float* currentRe;
    float* currentIm;
    int* phase24;
};

using MeasureCentroids = void (*)(const CentroidLanes& in, const CentroidResults& out);

// Marks in the group records: a silent group's frequency, and an oscillator that
// takes the measured phase when it next sounds.
inline constexpr int kSilentFrequency = -1;
inline constexpr int kRestartPhase = -1;

// One channel's group records (see GroupStates, oscillator_bank.h), one array per
// field, so that the update after each measurement works on many groups at once.
struct GroupFields {
    int* startAmplitude;
    int* targetAmplitude;
    int* measuredPhase;
    int* frequency;
    const int* centreFrequency;
    int* oscillatorPhase;
};

// A measurement at the end of a sub-hop, per group.
struct GroupMeasurement {
    const int* amplitude;  // Q16
    const int* phase24;
    int count;    // groups
    int spacing;  // input frames since the previous measurement point, 1 to 2^24
    int restart;  // nonzero: every sounding oscillator takes its measured phase
};

// Moves each group's record on to the new measurement: the frequency that lands
// its oscillator on the measured phase one spacing later (kSilentFrequency when
// the group is silent at both ends), the amplitude ramp's ends and the phases.
using UpdateGroups = void (*)(const GroupMeasurement& in, const GroupFields& groups);

// The oscillators of one channel's groups over a sub-hop, in the form the
// oscillator kernels read (OscillatorFields, oscillator_kernel.h, with the groups'
// start amplitudes): per group the 32-bit phase of its first output frame, its
// increment and the amplitude ramp (AmplitudeRamp) from its start to its target
// amplitude; and which groups sound, bit i % 64 of word i / 64 for group i, in
// `narrow` when both ends of its ramp are at most kNarrowSumAmplitude, else in
// `wide`.
struct OscillatorRuns {
    uint32_t* phase;
    uint32_t* increment;
    int* step;
    int* lastStep;
    int* firstSteps;
    uint64_t* narrow;
    uint64_t* wide;
};

// Sets up every group's oscillator for a sub-hop of `frames` output frames (>= 1)
// from its record: a group at or past the Nyquist frequency falls silent, one near
// it has both ramp ends faded (kNyquistFadeScale), and the record's oscillator
// phase moves on to the end of the sub-hop (kRestartPhase for a silent group).
// The records' frequencies then tell which groups sound (not kSilentFrequency), as
// do the runs' bits; the runs of the others are meaningless. Returns the sum of
// the narrow groups' peak amplitudes: when it is within kNarrowSumAmplitude, they
// all fit one run of 32-bit sums.
using PrepareOscillators = int64_t (*)(int count, int frames, const GroupFields& groups,
                                       const OscillatorRuns& runs);

}  // namespace murmova
