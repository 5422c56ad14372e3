#pragma once

#include <mutex>

namespace murmova {

class CPhraseStore;
class WaveSide;

// The hand-off of a recorded phrase from the capture side to the playback
// side. Every call but Reset takes the exchange lock, which guards the ready
// phrase and nothing else and is held only inside these calls: a side's lock
// may be held while taking it, never the other way round, and the device-state
// lock is never taken with it.
class PhraseExchange {
  public:
    // What the playback side takes at every refill.
    struct ReadyPhrase {
        const CPhraseStore* store = nullptr;
        int start = 0;
        int length = 0;
        bool isNew = false;
    };

    // On the controlling thread while neither side runs: forgets any phrase.
    // output is the playback side's device half, which Publish wakes; it must
    // stay valid until the capture side is closed.
    void Reset(WaveSide* output);

    // Capture side: publishes a finished phrase, frames [start, start + length)
    // of store, which stays unwritten until the next phrase is published.
    // Publishing also lets the output give back the idle silence it holds
    // (WaveSide::SkipIdle, after the lock is released), so that the phrase is
    // played at once rather than behind it.
    void Publish(const CPhraseStore* store, int start, int length);
    // Capture side while it records, and playback side while paused: the ready
    // phrase falls silent from the next refill.
    void Clear();
    // Playback side: takes the ready phrase, clearing the new-phrase flag, and,
    // when it has played it out, drops it unless a newer one was published since.
    ReadyPhrase Take();
    void Finish();

  private:
    WaveSide* output_ = nullptr;
    bool newPhrase_ = false;
    const CPhraseStore* readyPhrase_ = nullptr;
    int readyStart_ = 0;
    int readyLength_ = 0;
    std::mutex lock_;
};

}  // namespace murmova
