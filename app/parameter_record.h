#pragma once

#include <atomic>
#include <cstdint>

#include "app/parameter_table.h"

namespace murmova {

// The five user parameters: their single home while the program runs.
//
// The record lives inside the main dialog and never moves while the dialog exists: the audio
// engine and the parameter bindings keep pointers to its fields. The user-interface thread is
// the only writer; the engine's device threads read the fields at every block without a lock.
// Each field is one whole 32-bit atomic, read and written with relaxed ordering: a reader may
// see a new value of one field beside an old value of another, which the engine tolerates.
// Each field starts at its default; kParameters holds the meanings and ranges.
struct ParameterRecord {
    std::atomic<float> speed{kParameters.speed.defaultValue};
    std::atomic<float> interval{kParameters.interval.defaultValue};
    std::atomic<int32_t> repeat{kParameters.repeat.defaultValue};
    std::atomic<int32_t> threshold{kParameters.threshold.defaultValue};
    std::atomic<int32_t> volume{kParameters.volume.defaultValue};
};

// The engine's device callbacks may not wait on a lock hidden inside an atomic.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4 && sizeof(std::atomic<int32_t>) == 4);

}  // namespace murmova
