#pragma once

#include <array>
#include <climits>
#include <string_view>

namespace murmova {

// The repetition setting: an index into thirteen choices, each shown by a label,
// playing a phrase a number of times and setting the speed of each play by a rule.
// Everything here is constant or a pure function: any thread, no allocation.

// How the speed of play n follows the chosen speed; n counts the completed
// plays of the phrase, 0 for the first.
enum class SpeedRule {
    kConstant,  // speed
    kSteps,     // speed + 0.5 n
    kScaled,    // speed × (1 + 0.25 n)
};

// Plays of a phrase that never end: it repeats until a new phrase replaces it.
inline constexpr int kEndlessPlays = INT_MAX;

struct RepeatChoice {
    const char* label;  // as shown, UTF-8
    int plays;
    SpeedRule rule;
    // A second name the render tool's command line accepts, where the label is hard to type.
    const char* alias = nullptr;
};

// By index, as stored in the settings.
inline constexpr std::array<RepeatChoice, 13> kRepeatChoices{{
    {"1", 1, SpeedRule::kConstant},
    {"2", 2, SpeedRule::kConstant},
    {"3", 3, SpeedRule::kConstant},
    {"4", 4, SpeedRule::kConstant},
    {"5", 5, SpeedRule::kConstant},
    {"6", 6, SpeedRule::kConstant},
    {"7", 7, SpeedRule::kConstant},
    {"8", 8, SpeedRule::kConstant},
    {"9", 9, SpeedRule::kConstant},
    {"10", 10, SpeedRule::kConstant},
    {"∞", kEndlessPlays, SpeedRule::kConstant, "inf"},
    {"S", 5, SpeedRule::kSteps},
    {"X", 5, SpeedRule::kScaled},
}};
inline constexpr int kRepeatChoiceCount = static_cast<int>(kRepeatChoices.size());

// The choice at index; an index outside 0..12 takes the nearer end.
const RepeatChoice& RepeatChoiceAt(int index);
// How many times the setting plays a phrase; kEndlessPlays for "∞".
int RepeatPlays(int index);
// Speed of play n (n plays completed; a negative n counts as 0) at the chosen speed.
float RepeatSpeed(int index, float speed, int n);
// Index of the choice whose label or alias is text exactly; -1 when none is.
int RepeatIndex(std::string_view text);

}  // namespace murmova
