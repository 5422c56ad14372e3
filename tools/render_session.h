#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/notification_target.h"

namespace murmova {

// The five parameters for a render, at the program's defaults.
struct RenderSettings {
    float speed = 2.0f;
    float interval = 0.3f;
    int32_t repeat = 4;
    int32_t threshold = 25;
    int32_t volume = 100;
};

// Blocks [first, end) of device time in which a notification was 1.
using BlockSpan = std::pair<int64_t, int64_t>;

struct RenderResult {
    std::vector<UtteranceInfo> utterances;
    std::vector<BlockSpan> recording;
    std::vector<BlockSpan> playback;
};

// Runs the real engine on the simulated device, its clock stepped on the
// calling thread as fast as the CPU allows, over an input (44100 Hz mono) read
// as it is needed, and writes the loudspeaker's output as it is played,
// sample-aligned with the input's device time, until playback has finished
// after the end of the input; endless repetition is cut kMaxTailBlocks after
// it. Memory does not depend on the input's length.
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

    // False if the engine cannot be opened or the reader or writer failed (the
    // render stops at once then).
    static bool Run(const Reader& read, const Writer& write, const RenderSettings& settings,
                    RenderResult* result);
};

}  // namespace murmova
