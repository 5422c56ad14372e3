#pragma once

#include <cstdint>
#include <memory>

namespace murmova {

// A timeline of recorded frames in fixed blocks: frame f is frame
// f % framesPerBlock of block f / framesPerBlock. All memory is taken by
// Allocate; writing and reading allocate nothing.
//
// Not synchronised: the engine's store alternation guarantees that the capture
// side writes only the store the playback side is not reading.
class CPhraseStore {
  public:
    CPhraseStore() = default;
    ~CPhraseStore();
    CPhraseStore(const CPhraseStore&) = delete;
    CPhraseStore& operator=(const CPhraseStore&) = delete;

    // Releases any previous content, then allocates blockCount zeroed blocks of
    // framesPerBlock frames of channels interleaved samples. On failure holds
    // nothing and returns false.
    bool Allocate(int blockCount, int channels, int framesPerBlock);
    // Frees every block; releasing an empty store does nothing.
    void Release();
    // Copies one block (framesPerBlock × channels samples) into block index.
    void WriteBlock(int index, const int16_t* source);
    // Reads count frames from frame first on into one float buffer per channel,
    // each sample scaled by gain / 32768, crossing block boundaries. Frames past
    // the end of the last block read as 0. Returns the frames actually stored.
    int ReadSpan(int first, int count, float gain, float* const* channels) const;

    int BlockCount() const { return blockCount_; }

  private:
    int framesPerBlock_ = 0;
    int blockCount_ = 0;
    int channels_ = 0;
    std::unique_ptr<std::unique_ptr<int16_t[]>[]> blocks_;
};

}  // namespace murmova
