#pragma once

#include <cstdint>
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
    // What the loudspeaker played, sample-aligned with the input's device time.
    std::vector<int16_t> output;
    std::vector<UtteranceInfo> utterances;
    std::vector<BlockSpan> recording;
    std::vector<BlockSpan> playback;
};

// Runs the real engine on the free-running simulated device over input
// (44100 Hz mono), as fast as the CPU allows, and records the loudspeaker
// until playback has finished after the end of the input; endless repetition
// is cut kMaxTailBlocks after it. False (with the engine's message in error)
// only if the engine cannot be opened.
class RenderSession {
  public:
    // 60 s of device time after the end of the input at most.
    static constexpr int64_t kMaxTailBlocks = 600;

    static bool Run(const std::vector<int16_t>& input, const RenderSettings& settings,
                    RenderResult* result);
};

}  // namespace murmova
