/*
 * Forwards calls to an owned StretchCore and answers 0 or false while none is held.
 */
#include "stretcher/time_stretcher.h"

#include <new>

#include "stretcher/stretch_core.h"

namespace murmova {

// Defined here because unique_ptr needs the complete StretchCore to delete it; the header only
// declares it.
TimeStretcher::TimeStretcher() = default;
TimeStretcher::~TimeStretcher() = default;

bool TimeStretcher::Create(int sampleRate, int channels, int maxRatio) {
    core_.reset();
    core_.reset(new (std::nothrow) StretchCore);
    // A core whose own Create fails stays held but uninitialised: MaxInput and Available then give
    // 0, while Reset still returns true.
    return core_ && core_->Create(sampleRate, channels, maxRatio);
}

int TimeStretcher::MaxInput() const {
    return core_ && core_->Initialised() ? core_->HopLength() : 0;
}

bool TimeStretcher::Reset() {
    if (!core_) {
        return false;
    }
    core_->Reset();
    return true;
}

bool TimeStretcher::Process(const float* const* input, float ratio, int frames) {
    return core_ && core_->Process(input, ratio, frames);
}

int TimeStretcher::Available() const {
    return core_ && core_->Initialised() ? core_->Available() : 0;
}

int TimeStretcher::Read(int16_t* out, int maxFrames) {
    return core_ ? core_->Read(out, maxFrames) : 0;
}

void TimeStretcher::Destroy() {
    core_.reset();
}

}  // namespace murmova
