#pragma once

#include <cstdint>

namespace murmova {

// How many output frames each input frame of the last block becomes. The ratio is
// taken in 16.16 fixed point and the fraction carries from block to block, so a
// run of blocks at one ratio r yields floor(total input frames * step / 65536)
// output frames (step = r * 65536 rounded) whatever the block boundaries.
class TimeMap {
  public:
    // Blocks of up to maxBlock frames. False when maxBlock < 1.
    bool Create(int maxBlock);
    // Forgets the last block and the carried fraction.
    void Reset();
    // Builds the map of a new block of min(frames, maxBlock) frames at `ratio`
    // output frames per input frame (0 < ratio; ratio * 65536 must fit an int).
    void Update(float ratio, int frames);

    // Frames of the last block, or -1 when no block waits to be rendered.
    int LastBlockLength() const { return lastBlockLength_; }
    // Output frames produced by the input frames before frame i of the last block,
    // 0 <= i <= LastBlockLength(); at LastBlockLength() it is the block's total.
    // Computed when asked: the bank needs it at a few sub-hop ends only.
    int At(int i) const { return static_cast<int>((start_ + i * step_) >> 16); }

    // The 16.16 step for a ratio, rounded half away from zero.
    static int Step(float ratio);

  private:
    int maxBlock_ = 0;
    int fraction_ = 0;  // 1/65536 output frame carried to the next block
    int lastBlockLength_ = -1;
    // The last block's map in 16.16 fixed point: entry i is start_ + i * step_.
    int64_t start_ = 0;
    int64_t step_ = 0;
};

}  // namespace murmova
