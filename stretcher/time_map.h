#pragma once

#include <vector>

namespace murmova {

// How many output frames each input frame of the last block becomes. The ratio is
// taken in 16.16 fixed point and the fraction carries from block to block, so a
// run of blocks at one ratio r yields floor(total input frames * step / 65536)
// output frames (step = r * 65536 rounded) whatever the block boundaries.
class TimeMap {
  public:
    // Room for blocks of up to maxBlock frames. False if the allocation fails.
    bool Create(int maxBlock);
    // Forgets the last block and the carried fraction.
    void Reset();
    // Builds the map of a new block of min(frames, maxBlock) frames at `ratio`
    // output frames per input frame (0 < ratio; ratio * 65536 must fit an int).
    void Update(float ratio, int frames);

    // Frames of the last block, or -1 when no block waits to be rendered.
    int last_block_length() const { return last_block_length_; }
    // Output frames produced by the input frames before frame i of the last block,
    // 0 <= i <= last_block_length(); at last_block_length() it is the block's total.
    int at(int i) const { return map_[i]; }

    // The 16.16 step for a ratio, rounded half away from zero.
    static int Step(float ratio);

  private:
    int max_block_ = 0;
    int fraction_ = 0;  // 1/65536 output frame carried to the next block
    int last_block_length_ = -1;
    std::vector<int> map_;  // max_block_ + 1 entries
};

}  // namespace murmova
