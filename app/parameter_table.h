#pragma once

#include <cstdint>
#include <string_view>

#include "engine/repeat_plan.h"

namespace murmova {

// One user parameter's rule: its key in the settings file's "Parameters" section, the range
// that the controls and the render tool hold it to, the value of one slider position, and the
// value of a fresh start and of a reset. Integer parameters step by 1.
template <typename T>
struct ParameterSpec {
    std::string_view key;
    T minimum;
    T maximum;
    T step;
    T defaultValue;
};

// The five parameters' rules, named as the fields of ParameterRecord.
struct ParameterTable {
    ParameterSpec<float> speed;        // playback speed factor
    ParameterSpec<float> interval;     // pause between repetitions, seconds
    ParameterSpec<int32_t> repeat;     // index into kRepeatChoices; 4 is "5"
    ParameterSpec<int32_t> threshold;  // recording threshold setting
    ParameterSpec<int32_t> volume;     // playback volume in percent
};

inline constexpr ParameterTable kParameters{
    .speed = {"speed", 1.0f, 6.0f, 0.1f, 2.0f},
    .interval = {"interval", 0.1f, 2.0f, 0.1f, 0.3f},
    .repeat = {"repeat", 0, kRepeatChoiceCount - 1, 1, 4},
    .threshold = {"threshold", 0, 50, 1, 25},
    .volume = {"volume", 0, 200, 1, 100},
};

// The integer bindings and the render tool's options take whole numbers one apart.
static_assert(kParameters.repeat.step == 1 && kParameters.threshold.step == 1 &&
              kParameters.volume.step == 1);

}  // namespace murmova
