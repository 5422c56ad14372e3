/*
 * Holds a single phrase slot: Publish overwrites it, Take copies it out at each refill and Finish
 * empties it.
 */
#include "engine/phrase_exchange.h"

#include "engine/wave_side.h"

namespace murmova {

void PhraseExchange::Reset(WaveSide* output) {
    output_ = output;
    newPhrase_ = false;
    readyPhrase_ = nullptr;
    readyStart_ = 0;
    readyLength_ = 0;
}

void PhraseExchange::Publish(const CPhraseStore* store, int start, int length) {
    {
        std::lock_guard lock(lock_);
        readyPhrase_ = store;
        newPhrase_ = true;
        readyStart_ = start;
        readyLength_ = length;
    }
    if (output_ != nullptr) {
        output_->SkipIdle();
    }
}

void PhraseExchange::Clear() {
    std::lock_guard lock(lock_);
    readyPhrase_ = nullptr;
}

PhraseExchange::ReadyPhrase PhraseExchange::Take() {
    std::lock_guard lock(lock_);
    ReadyPhrase phrase{readyPhrase_, readyStart_, readyLength_, newPhrase_};
    // Only the first Take after a Publish sees isNew; later ones get the same phrase without it.
    newPhrase_ = false;
    return phrase;
}

void PhraseExchange::Finish() {
    std::lock_guard lock(lock_);
    // A set flag means Publish ran since the last Take, so the slot holds an unplayed phrase.
    if (!newPhrase_) {
        readyPhrase_ = nullptr;
    }
}

}  // namespace murmova
