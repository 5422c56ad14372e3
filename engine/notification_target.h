#pragma once

#include <cstdint>

namespace murmova {

// The engine's two notifications: lParam 1 while an utterance is being
// recorded (at the end of the input block just analysed) or while the output
// block just filled carries playback of a phrase; else 0. Each arrives once per
// block, about ten times a second, whether or not anything changed.
inline constexpr int WM_RECORDING_STATE = 1025;
inline constexpr int WM_PLAYBACK_STATE = 1026;
// lParam 1 when the input or the output device has gone missing while the
// engine runs (it hears silence and plays into nothing meanwhile), 0 when both
// are back. Posted only on a change.
inline constexpr int WM_SOUND_DEVICE_STATE = 1027;
// lParam 1 when a recording has ended at the longest length (60 s) because the
// input never fell to the continue level for the interval: a room louder than
// the start level; 0 when a later one ends on its own. Posted only on a change.
inline constexpr int WM_ROOM_TOO_LOUD = 1028;

// An utterance the capture side has just published, in frames heard since the
// opening of the engine: device time, less the time it was paused.
struct UtteranceInfo {
    // The frame at which the utterance was detected.
    int64_t detectedFrame = 0;
    // One past the last loud frame.
    int64_t endFrame = 0;
    // The published phrase: the pre-roll before the detection, then the utterance.
    int64_t phraseStart = 0;
    int32_t phraseLength = 0;
    // What the echo gate knew when it detected the utterance: how much later
    // than placed the echo arrives, in frames (-1: not yet found), and how much
    // of the loudspeaker the microphone hears (1 = 0 dB).
    int32_t echoDelay = -1;
    float echoCoupling = 1.0f;
};

// Where the engine reports its state, in place of a window handle. Called on
// the device threads, possibly two at a time: an implementation must not block
// (the dialog posts an event carrying the code and lParam to its own thread).
class NotificationTarget {
  public:
    virtual ~NotificationTarget() = default;
    // code is WM_RECORDING_STATE, WM_PLAYBACK_STATE, WM_SOUND_DEVICE_STATE or
    // WM_ROOM_TOO_LOUD; lParam is 0 or 1.
    virtual void PostNotification(int code, int lParam) = 0;
    // Called once per published utterance, before that block's
    // WM_RECORDING_STATE. For tools that log what the engine heard.
    virtual void OnUtterance(const UtteranceInfo&) {}
};

}  // namespace murmova
