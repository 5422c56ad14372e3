/*
 * Keeps recorded samples in separately allocated blocks, written whole and read back as scaled
 * floats from any frame.
 */
#include "engine/phrase_store.h"

#include <algorithm>
#include <new>

namespace murmova {

CPhraseStore::~CPhraseStore() {
    Release();
}

bool CPhraseStore::Allocate(int blockCount, int channels, int framesPerBlock) {
    Release();
    if (blockCount < 1 || channels < 1 || framesPerBlock < 1) {
        return false;
    }
    try {
        // Built in a local so that a failure midway frees the blocks already made and leaves the
        // store empty.
        auto blocks = std::make_unique<std::unique_ptr<int16_t[]>[]>(blockCount);
        const size_t samples = static_cast<size_t>(framesPerBlock) * channels;
        for (int i = 0; i < blockCount; ++i) {
            blocks[i] = std::make_unique<int16_t[]>(samples);
        }
        blocks_ = std::move(blocks);
    } catch (const std::bad_alloc&) {
        return false;
    }
    framesPerBlock_ = framesPerBlock;
    blockCount_ = blockCount;
    channels_ = channels;
    return true;
}

void CPhraseStore::Release() {
    blocks_.reset();
    // With a count of 0, ReadSpan finds no stored frames and returns silence without touching
    // blocks_.
    blockCount_ = 0;
}

void CPhraseStore::WriteBlock(int index, const int16_t* source) {
    // index is not checked: it must be below blockCount_.
    std::copy_n(source, static_cast<size_t>(framesPerBlock_) * channels_, blocks_[index].get());
}

int CPhraseStore::ReadSpan(int first, int count, float gain, float* const* channels) const {
    const float scale = gain / 32768.0f;
    // With 3 blocks of 4410 frames, reading 441 from 13000 stops at 13230: 230 stored, 211 zeros.
    const int end = std::min(first + count, blockCount_ * framesPerBlock_);
    int k = 0;
    for (int frame = first; frame < end; ++frame, ++k) {
        // In stereo, frame 5000 is frame 590 of block 1, at sample 1180.
        const int16_t* samples = &blocks_[frame / framesPerBlock_]
                                         [static_cast<size_t>(frame % framesPerBlock_) * channels_];
        for (int c = 0; c < channels_; ++c) {
            channels[c][k] = scale * samples[c];
        }
    }
    for (int rest = k; rest < count; ++rest) {
        for (int c = 0; c < channels_; ++c) {
            channels[c][rest] = 0.0f;
        }
    }
    return k;
}

}  // namespace murmova
