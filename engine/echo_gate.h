#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/envelope_follower.h"
#include "engine/utterance_detector.h"

namespace murmova {

// Keeps the trainer from recording its own playback. The playback side hands
// over every block it plays, tagged with the device block at which it will
// sound; the capture side follows the loudspeaker's envelope G (the detector's
// envelope, held at its maximum over the last 150 ms), learns how much of it
// the microphone hears (the coupling ĝ), and raises the start level of each
// frame to max(T, 2 ĝ G). With a silent loudspeaker G is 0 and the detector
// runs exactly as without the gate; the continue level and the end of an
// utterance are never changed.
//
// The coupling is a high percentile of microphone envelope / G over the last
// seconds of 10 ms segments in which the loudspeaker was loud and nothing was
// being recorded; until 200 ms of them have been seen it is taken as 1 (0 dB),
// and it is never taken above that: the margin of 2 covers an echo up to 6 dB
// louder than the loudspeaker. An echo that arrives more than 150 ms after its
// block sounds is not covered.
//
// Threads: Allocate and Release on the controlling thread while neither
// device thread uses the gate. Play on the output device's thread only, Detect
// and coupling on the input device's thread only; the two meet in a ring of
// kSlots blocks without locks (a sequence number per slot tells a block that
// was being overwritten while it was read, which then counts as silence). Play
// and Detect allocate nothing and never wait.
class EchoGate {
  public:
    // Blocks the ring holds: the playback side runs a few blocks ahead of the
    // sound, and the capture side reads each block once it has sounded.
    static constexpr int kSlots = 8;

    EchoGate() = default;
    EchoGate(const EchoGate&) = delete;
    EchoGate& operator=(const EchoGate&) = delete;

    // Takes the memory for blocks of blockFrames frames at sampleRate; false on
    // failure, with nothing held. The gate starts with a loudspeaker that has
    // never sounded and no coupling learnt.
    bool Allocate(int sampleRate, int blockFrames);
    void Release();

    // The blockFrames frames of channels interleaved samples that will sound as
    // device block `block`.
    void Play(int64_t block, const int16_t* samples, int channels);

    // Runs detector over the input block heard as device block `block`, with
    // the gate's start level for each frame, then learns the coupling from the
    // frames in which nothing was being recorded. Blocks come in order; a block
    // the loudspeaker has no entry for is taken as silence.
    UtteranceDetector::BlockResult Detect(UtteranceDetector& detector, int64_t block,
                                          const int16_t* samples, int channels, float startLevel,
                                          int endSilence, int longest);

    // ĝ: the microphone's envelope per unit of loudspeaker envelope, 1 = 0 dB.
    float Coupling() const { return coupling_; }

  private:
    struct Slot {
        // Odd while Play writes the slot.
        std::atomic<uint32_t> sequence{0};
        // The device block the slot holds; -1 for none.
        std::atomic<int64_t> block{-1};
    };

    void Reset();
    // Fills speaker_ with the loudspeaker's values for device block `block`.
    void ReadSpeaker(int64_t block);
    // Turns speaker_ into G frame by frame and writes each frame's start level.
    void FollowSpeaker(float startLevel);
    // Takes the frames [0, idleFrames) of the last block into the estimate.
    void Learn(int idleFrames);
    void UpdateCoupling();

    int blockFrames_ = 0;
    int segmentFrames_ = 0;
    std::unique_ptr<Slot[]> slots_;
    // kSlots blocks of mono values, full scale 1.0.
    std::unique_ptr<std::atomic<float>[]> ring_;

    // Input thread only, one block each: the loudspeaker's values, then G;
    // the start levels; the microphone's envelope.
    std::unique_ptr<float[]> speaker_;
    std::unique_ptr<float[]> levels_;
    std::unique_ptr<float[]> envelopes_;
    EnvelopeFollower follower_;
    // G is the largest loudspeaker envelope of the segment being followed and
    // of the kWindowSegments before it.
    static constexpr int kWindowSegments = 15;
    std::array<float, kWindowSegments> window_{};
    int windowNext_ = 0;
    float windowMax_ = 0.0f;
    float segmentMax_ = 0.0f;
    int followPosition_ = 0;

    // The estimate: the ratios of the latest loud, unrecorded segments.
    std::unique_ptr<float[]> ratios_;
    std::unique_ptr<float[]> sorted_;
    int ratioCount_ = 0;
    int ratioNext_ = 0;
    int learnPosition_ = 0;
    bool segmentUsable_ = true;
    float segmentRatio_ = 0.0f;
    float coupling_ = 1.0f;
};

}  // namespace murmova
