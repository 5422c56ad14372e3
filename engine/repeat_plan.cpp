/*
 * Looks up the repetition setting's choice for an index, derives from it the number of plays and
 * the speed of each, and finds the index that belongs to a text.
 */
#include "engine/repeat_plan.h"

#include <algorithm>

namespace murmova {

const RepeatChoice& RepeatChoiceAt(int index) {
    return kRepeatChoices[std::clamp(index, 0, kRepeatChoiceCount - 1)];
}

int RepeatPlays(int index) {
    return RepeatChoiceAt(index).plays;
}

// With a chosen speed of 1.0 and two plays completed, kSteps gives 2.0 and kScaled 1.5.
float RepeatSpeed(int index, float speed, int n) {
    const float done = static_cast<float>(std::max(n, 0));
    switch (RepeatChoiceAt(index).rule) {
        case SpeedRule::kSteps:
            return speed + 0.5f * done;
        case SpeedRule::kScaled:
            return speed * (1.0f + 0.25f * done);
        case SpeedRule::kConstant:
            break;
    }
    return speed;
}

int RepeatIndex(std::string_view text) {
    const auto match =
        std::find_if(kRepeatChoices.begin(), kRepeatChoices.end(), [&](const RepeatChoice& c) {
            return text == c.label || (c.alias != nullptr && text == c.alias);
        });
    return match != kRepeatChoices.end() ? static_cast<int>(match - kRepeatChoices.begin()) : -1;
}

}  // namespace murmova
