#pragma once

#include <cstdint>

#include "engine/envelope_follower.h"

namespace murmova {

// Finds utterances in the input: the envelope of EnvelopeFollower, a start
// level it must exceed and a continue level (half of it) it must not stay at or
// below for too long.
//
// Used on the input device's thread only; Process allocates nothing.
class UtteranceDetector {
  public:
    // What one block showed.
    struct BlockResult {
        // An utterance was being recorded before the block / is at its end.
        bool wasRecording = false;
        bool recordingNow = false;
        // An utterance ended in the block: it ran from startOffset in the block
        // where it was detected for length frames, up to its last loud frame.
        bool ended = false;
        int startOffset = 0;
        int length = 0;
        // The utterance ended by reaching longest frames, never quiet for endSilence.
        bool endedAtLongest = false;
        // Frame of this block at which an utterance was detected; -1 if none.
        int detectedAt = -1;
        // The largest envelope among the examined frames, full scale 1.0.
        float peakEnvelope = 0.0f;
    };

    // Start level for the threshold setting t: -10 - 0.4 t dB of full scale.
    static float StartLevel(int threshold);
    // The threshold setting, between steps and beyond the range, whose start level is levelDb
    // dB of full scale: StartLevel's inverse.
    static double ThresholdForLevel(float levelDb);
    // Frames of quiet that end an utterance, for interval seconds, rounded to the
    // nearest frame; the playback side pauses as long between two plays.
    static int EndSilence(int sampleRate, float interval);

    // Allocates the smoothing taps for sampleRate; false on failure (nothing held).
    bool Allocate(int sampleRate);
    void Release();
    // Back to idle with a zero envelope and an empty smoothing ring.
    void ResetState();

    // Examines frames frames of channels interleaved samples in order. The block
    // ends the utterance after more than endSilence quiet frames or more than
    // longest frames in all; the frames after that end are not examined.
    // startLevels, if given, holds each frame's start level in place of
    // startLevel (the continue level stays startLevel / 2); envelopes, if
    // given, receives the envelope of each examined frame.
    BlockResult Process(const int16_t* samples, int frames, int channels, float startLevel,
                        int endSilence, int longest, const float* startLevels = nullptr,
                        float* envelopes = nullptr);

    float Envelope() const { return follower_.Envelope(); }
    int Taps() const { return follower_.Taps(); }
    const float* Coefficients() const { return follower_.Coefficients(); }

  private:
    // Index (0 to frames - 1) of the frame at which the current utterance began.
    int startOffset_ = 0;
    // Frames since detection, the detection frame included; 0 while idle.
    int frameCount_ = 0;
    // Consecutive quiet frames at the end of the current utterance.
    int silenceCount_ = 0;
    EnvelopeFollower follower_;
};

}  // namespace murmova
