#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/parameter_table.h"
#include "engine/notification_target.h"

namespace murmova {

// A loudspeaker the microphone hears, in a small room: the direct sound
// couplingDb below (or above) what is played, delayMs later.
struct RenderEcho {
    float couplingDb = 0.0f;
    float delayMs = 20.0f;
};

// The five parameters for a render, at the program's defaults.
struct RenderSettings {
    float speed = kParameters.speed.defaultValue;
    float interval = kParameters.interval.defaultValue;
    int32_t repeat = kParameters.repeat.defaultValue;
    int32_t threshold = kParameters.threshold.defaultValue;
    int32_t volume = kParameters.volume.defaultValue;
    // None: the microphone hears only the input.
    std::optional<RenderEcho> echo;
    // A drill: the input waits while each phrase plays, and the output holds
    // only the plays and the learner's gaps.
    bool drill = false;
    // The learner's gap after a phrase's plays, in seconds; none: as long as the
    // phrase was spoken.
    std::optional<float> gapSeconds;
};

// Frames [first, end).
using FrameSpan = std::pair<int64_t, int64_t>;

// One phrase of a drill: where it was in the input, where each play sounds in
// the output (from its first to its last nonzero sample), and the silence after
// the last play that is the learner's.
struct DrillPhrase {
    FrameSpan input;
    std::vector<FrameSpan> plays;
    FrameSpan gap;
};

// Blocks [first, end) of device time in which a notification was 1.
using BlockSpan = std::pair<int64_t, int64_t>;

struct RenderResult {
    std::vector<UtteranceInfo> utterances;
    std::vector<BlockSpan> recording;
    std::vector<BlockSpan> playback;
    // A drill's phrases, in order; the other lists stay empty then.
    std::vector<DrillPhrase> phrases;
};

// Runs the real engine on the simulated device, its clock stepped on the
// calling thread as fast as the CPU allows, over an input (44100 Hz mono) read
// as it is needed, and writes the loudspeaker's output as it is played,
// sample-aligned with the input's device time, until playback has finished
// after the end of the input; endless repetition is cut kMaxTailBlocks after
// it. Apart from the result's lists, memory does not depend on the input's
// length.
//
// A drill differs: once the engine has ended an utterance, the input waits
// (the engine hears silence) until the phrase's plays are over, and then goes
// on from the utterance's end, so that nothing the detector had not yet taken
// for the utterance's trailing quiet is lost. The output holds only the plays,
// each phrase's followed by the learner's gap; the render ends when the input
// has ended and the last phrase has played. Endless repetition is no drill.
class RenderSession {
  public:
    // 60 s of device time after the end of the input at most.
    static constexpr int64_t kMaxTailBlocks = 600;

    // Fills out with up to frames samples; fewer only at the end of the input,
    // negative on a failure. Called on the thread that runs Run.
    using Reader = std::function<int(int16_t* out, int frames)>;
    // Takes the next frames samples played; false on a failure. Called on the
    // thread that runs Run.
    using Writer = std::function<bool(const int16_t* samples, int frames)>;

    // Fills *result (not null) with the utterances and the notification spans,
    // also when the reader or writer failed: the render stops at once then, and
    // Run returns false. False too, with *result as it was, when the engine
    // cannot be opened.
    static bool Run(const Reader& read, const Writer& write, const RenderSettings& settings,
                    RenderResult* result);
};

}  // namespace murmova
