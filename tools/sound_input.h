#pragma once

#include <samplerate.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace murmova {

// Any sound file libsndfile reads, as 16-bit mono samples at 44100 Hz, read,
// mixed and converted piece by piece: memory does not depend on the input's
// length or on what its header claims. NaN counts as silence; infinities and
// other values beyond full scale saturate.
//
// Failures throw std::runtime_error with a message naming the file.
class SoundInput {
  public:
    static constexpr int kSampleRate = 44100;

    // Opens path and reads its first piece: a file that cannot be read or holds
    // no audio fails here.
    explicit SoundInput(const std::string& path);

    // Fills out with up to frames samples; fewer only at the end of the input.
    int Read(int16_t* out, int frames);

    // The input's length at 44100 Hz as its header gives it; -1 if unknown.
    int64_t Frames() const { return frames_; }

  private:
    struct CloseFile {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };
    struct DeleteConverter {
        void operator()(SRC_STATE* state) const { src_delete(state); }
    };

    // Puts the next samples into ready_; false at the end of the input.
    bool Refill();
    // Reads the next piece of the file, mixed to mono, into mono_.
    void ReadPiece();
    // Puts frames samples into ready_ as 16-bit samples.
    void Convert(const float* in, long frames);

    const std::string path_;
    std::unique_ptr<SNDFILE, CloseFile> file_;
    int channels_ = 1;
    int64_t frames_ = -1;
    // Null when the file is at 44100 Hz already.
    std::unique_ptr<SRC_STATE, DeleteConverter> converter_;
    double ratio_ = 1.0;
    bool fileEnded_ = false;
    bool converterEnded_ = false;
    // One piece as read (interleaved), mixed, and converted.
    std::vector<float> interleaved_;
    std::vector<float> mono_;
    size_t monoUsed_ = 0;
    std::vector<float> converted_;
    // Samples produced and not yet read.
    std::vector<int16_t> ready_;
    size_t readyCount_ = 0;
    size_t readyUsed_ = 0;
};

}  // namespace murmova
