#include "engine/sound_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace murmova::test {
namespace {

void Ignore(void*, WaveHeader*) {}

// The backend forced through MURMOVA_AUDIO is the only one tried, and a failed
// opening says why in plain words.
TEST(SoundDevices, AForcedBackendIsTheOnlyOneTriedAndAFailureSaysWhy) {
    struct Case {
        const char* backend;
        const char* error;  // a part of LastError
    };
    const Case cases[] = {
        {"pulse", "no sound server is running"},
        {"alsa", "MURMOVA_AUDIO must be \"pulse\" or \"portaudio\""},
    };
    // A server address where none answers.
    setenv("PULSE_SERVER", "unix:/nonexistent/murmova-test/native", 1);
    for (const Case& c : cases) {
        setenv("MURMOVA_AUDIO", c.backend, 1);
        SoundDevices devices;
        EXPECT_EQ(devices.OpenInput({}, &Ignore, nullptr), nullptr) << c.backend;
        EXPECT_NE(devices.LastError().find(c.error), std::string::npos)
            << c.backend << ": " << devices.LastError();
        EXPECT_EQ(devices.OpenOutput({}, &Ignore, nullptr), nullptr) << c.backend;
        EXPECT_NE(devices.LastError().find(c.error), std::string::npos)
            << c.backend << ": " << devices.LastError();
    }
    unsetenv("MURMOVA_AUDIO");
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace murmova::test
