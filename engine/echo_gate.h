#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/envelope_follower.h"
#include "engine/utterance_detector.h"

namespace murmova {

// Keeps the trainer from recording its own playback. The playback side hands
// over every block it plays, placed where it will sound at the microphone on
// the devices' shared clock (its output latency ahead, plus the input's
// latency); the capture side hands over every block it hears, placed where it
// was at the microphone. The gate follows the loudspeaker's envelope (the
// detector's envelope, per 10 ms segment), finds how much later than placed its
// echo arrives (the delay) and how much of it the microphone hears (the
// coupling ĝ), and raises the start level of each frame to max(T, 2 ĝ G), G
// being the loudspeaker's envelope from 150 ms before to 120 ms after the frame
// less the delay. With a silent loudspeaker G is 0 and the detector runs exactly as
// without the gate; the continue level and the end of an utterance are never
// changed.
//
// The delay is the lag, from -150 ms to 500 ms, at which the 10 ms levels of
// the microphone follow those of the loudspeaker best over the last 4 s in
// which nothing was being recorded (a cross-correlation, once per block, while
// the loudspeaker has been loud for at least half a second of them). It covers
// what the devices do not report: a sound server whose figures are wrong, a
// device that reports none, a wireless loudspeaker. Until a clear correlation
// has been found twice, G is taken over the whole 650 ms that the echo may
// span (and 150 ms ahead).
//
// The coupling is a high percentile of microphone envelope / G over the last
// seconds of 10 ms segments in which the loudspeaker was loud and nothing was
// being recorded; until 200 ms of them have been seen (a second while the delay
// is not known) it is taken as 1 (0 dB) at first, and it is never taken above
// that: the margin of 2 covers an echo up to 6 dB louder than the loudspeaker.
// When the delay changes, the segments of the last 3 s are taken again against
// the new delay's G, so that the coupling holds on at once instead of starting
// from 0 dB: a voice arriving then would go unheard and be learnt as echo. When
// a placement starts anew, the coupling learnt holds until a new estimate
// settles: G then spans the whole of the echo's possible delays, so it covers
// the same room's echo wherever it now arrives.
//
// Placements are smoothed: a block placed within 100 ms of where the one before
// it ended follows on from it (and pulls the placement a quarter of the way
// towards where it was placed); three placed further away in a row start anew,
// and then the delay is looked for anew. When the loudspeaker pauses (the
// playback side hands over no silence while nothing plays, and a device may not
// play it at all), the first block after the pause is placed where it says and
// what was learnt holds: the path from the loudspeaker to the microphone is the
// same.
//
// Threads: Allocate and Release on the controlling thread while neither
// device thread uses the gate. Play on the output device's thread only, Detect,
// Coupling and EchoDelay on the input device's thread only; the two meet in a
// ring of kSlots played blocks without locks (a sequence number per slot tells
// a block that was being overwritten while it was read, which then counts as
// silence). Play and Detect allocate nothing and never wait.
class EchoGate {
  public:
    // Played blocks the ring holds: from the newest played back to the oldest
    // not yet heard, the output's and the input's latency apart (3.2 s of
    // blocks of 100 ms).
    static constexpr int kSlots = 32;

    EchoGate() = default;
    EchoGate(const EchoGate&) = delete;
    EchoGate& operator=(const EchoGate&) = delete;

    // Takes the memory for blocks of up to blockFrames frames at sampleRate;
    // false on failure, with nothing held. The gate starts with a loudspeaker
    // that has never sounded, no delay and no coupling learnt.
    bool Allocate(int sampleRate, int blockFrames);
    void Release();

    // The frames frames (at most blockFrames) of channels interleaved samples
    // that will sound at the microphone from clock frame soundsAt on.
    void Play(int64_t soundsAt, const int16_t* samples, int frames, int channels);
    // Nothing is played until the next Play, which may be placed anywhere later.
    // On the output device's thread.
    void Pause();

    // Runs detector over the blockFrames frames heard at the microphone from
    // clock frame heardAt on, with the gate's start level for each frame, then
    // learns the delay and the coupling from the frames in which nothing was
    // being recorded. A frame of the loudspeaker that no played block covers is
    // taken as silence.
    UtteranceDetector::BlockResult Detect(UtteranceDetector& detector, int64_t heardAt,
                                          const int16_t* samples, int channels, float startLevel,
                                          int endSilence, int longest);

    // The microphone heard nothing for a while (listening was paused): the next
    // block is placed where it was heard rather than after the last one, and
    // the loudspeaker followed before it no longer counts as echoing into it nor
    // goes into the correlation. The delay and the coupling learnt still hold: it
    // is the same room. Input thread only.
    void HearAfresh();

    // ĝ: the microphone's envelope per unit of loudspeaker envelope, 1 = 0 dB.
    float Coupling() const { return coupling_; }
    // Frames by which the echo arrives later than placed, to 10 ms; none while
    // not known.
    std::optional<int> EchoDelay() const {
        return delay_ == kUnknown ? std::nullopt : std::optional<int>(delay_ * segmentFrames_);
    }

  private:
    static constexpr int kUnknown = -1000;

    // Follows on from where the last block ended, see above.
    struct Placement {
        bool started = false;
        int64_t next = 0;
        int misses = 0;
        // Set when a placement started anew, until read.
        bool restarted = false;
        int64_t Place(int64_t measured, int frames, int64_t tolerance);
    };

    struct Slot {
        // Odd while Play writes the slot.
        std::atomic<uint32_t> sequence{0};
        std::atomic<int64_t> first{0};
        std::atomic<int> frames{0};
    };

    void Reset();
    // Writes the loudspeaker's values for clock frames [first, first + frames)
    // into speaker_.
    void ReadSpeaker(int64_t first, int frames);
    // Follows the loudspeaker on the microphone's timeline up to frame end.
    void FollowSpeaker(int64_t end);
    // The largest loudspeaker envelope of the segments that may sound in
    // microphone segment s.
    float SpeakerLoudness(int64_t s) const;
    // Keeps the microphone's levels and peaks of the block, segment by segment,
    // the frames from idleFrames on counting as recorded, and learns the
    // coupling from the segments it closes.
    void KeepMicrophone(const int16_t* samples, int channels, int idleFrames);
    // Takes segment s of the microphone's timeline into the coupling's estimate
    // when it tells the echo alone: nothing recorded, the loudspeaker loud.
    bool LearnSegment(int64_t segment);
    // The estimate anew from the segments kept, against the current delay.
    void RelearnCoupling();
    void UpdateCoupling();
    // The delay from the cross-correlation, when it is clear.
    void EstimateDelay();
    // After either placement started anew: what was learnt of the delay no
    // longer holds, nor do the levels kept for the correlation and the coupling.
    void ForgetDelay();

    int blockFrames_ = 0;
    int segmentFrames_ = 0;
    int64_t tolerance_ = 0;

    // Output thread: the placement of the played blocks, the next slot.
    Placement played_;
    int nextSlot_ = 0;
    std::unique_ptr<Slot[]> slots_;
    // kSlots blocks of mono values, full scale 1.0.
    std::unique_ptr<std::atomic<float>[]> ring_;
    // The clock frame after the latest frame played; how often the played
    // blocks' placement started anew.
    std::atomic<int64_t> playedUntil_{0};
    std::atomic<uint32_t> playedRestarts_{0};

    // Input thread only. The placement of the heard blocks; the microphone's
    // timeline counts the frames heard, and its frame f was at the microphone
    // at clock frame f + offset_.
    Placement heard_;
    int64_t heardFrames_ = 0;
    int64_t offset_ = 0;
    uint32_t playedRestartsSeen_ = 0;
    // The loudspeaker followed up to this frame of the microphone's timeline.
    int64_t followed_ = 0;
    EnvelopeFollower follower_;
    float segmentEnvelope_ = 0.0f;
    float segmentLevel_ = 0.0f;
    // Per segment of the microphone's timeline, kHistory of them: the
    // loudspeaker's largest envelope and mean level, the microphone's mean
    // level and largest envelope, and whether anything was recorded in it.
    std::unique_ptr<float[]> speakerEnvelopes_;
    std::unique_ptr<float[]> speakerLevels_;
    std::unique_ptr<float[]> microphoneLevels_;
    std::unique_ptr<float[]> microphonePeaks_;
    std::unique_ptr<bool[]> recorded_;
    float microphoneLevel_ = 0.0f;
    float microphonePeak_ = 0.0f;
    bool microphoneRecorded_ = false;
    // The loudspeaker's values for one block and the lead; for one block: the
    // start levels and the microphone's envelope.
    std::unique_ptr<float[]> speaker_;
    std::unique_ptr<float[]> levels_;
    std::unique_ptr<float[]> envelopes_;

    // The delay in segments (kUnknown: not yet found), and the last clear peak.
    int delay_ = kUnknown;
    int candidate_ = kUnknown;

    // The coupling's estimate: the ratios of the latest loud, unrecorded segments.
    std::unique_ptr<float[]> ratios_;
    std::unique_ptr<float[]> sorted_;
    int ratioCount_ = 0;
    int ratioNext_ = 0;
    float coupling_ = 1.0f;
};

}  // namespace murmova
