#pragma once

#include <atomic>
#include <cstdint>

namespace murmova {

// The five user parameters: their single home while the program runs.
//
// The record lives inside the main dialog and never moves while the dialog exists: the audio
// engine and the parameter bindings keep pointers to its fields. The user-interface thread is
// the only writer; the engine's device threads read the fields at every block without a lock.
// Each field is one whole 32-bit atomic, read and written with relaxed ordering: a reader may
// see a new value of one field beside an old value of another, which the engine tolerates.
struct ParameterRecord {
    std::atomic<float> speed{2.0f};      // playback speed factor, 1.0 to 6.0
    std::atomic<float> interval{0.3f};   // seconds, 0.1 to 2.0
    std::atomic<int32_t> repeat{4};      // index 0 to 12 of "1" .. "10", "∞", "S", "X"; 4 is "5"
    std::atomic<int32_t> threshold{25};  // recording threshold setting, 0 to 50
    std::atomic<int32_t> volume{100};    // playback volume in percent, 0 to 200
};

// The engine's device callbacks may not wait on a lock hidden inside an atomic.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4 && sizeof(std::atomic<int32_t>) == 4);

// The repetition setting's index range (the thirteen choices).
inline constexpr int32_t kRepeatIndexMin = 0;
inline constexpr int32_t kRepeatIndexMax = 12;

}  // namespace murmova
