/*
 * Opens the default devices through libpulse and turns to PortAudio when no sound server is found,
 * unless MURMOVA_AUDIO forces one of the two. Both opening methods go through Open, which leaves
 * in lastError_ its own text or that of the backend it tried last.
 */
#include "engine/sound_devices.h"

#include <cstdlib>
#include <string_view>

namespace murmova {

// Built on the first call, which the language makes safe from several threads, and kept until the
// program exits.
SoundDevices& SoundDevices::Default() {
    static SoundDevices devices;
    return devices;
}

std::unique_ptr<WaveDevice> SoundDevices::OpenInput(const WaveFormat& format, WaveCallback callback,
                                                    void* instance) {
    return Open(true, format, callback, instance);
}

std::unique_ptr<WaveDevice> SoundDevices::OpenOutput(const WaveFormat& format,
                                                     WaveCallback callback, void* instance) {
    return Open(false, format, callback, instance);
}

std::unique_ptr<WaveDevice> SoundDevices::Open(bool input, const WaveFormat& format,
                                               WaveCallback callback, void* instance) {
    const char* forced = std::getenv("MURMOVA_AUDIO");
    // Unset and empty mean the same: choose automatically. The variable is read at each opening,
    // so a change applies from the next one.
    const std::string_view backend = forced != nullptr ? forced : "";
    if (!backend.empty() && backend != "pulse" && backend != "portaudio") {
        lastError_ = "MURMOVA_AUDIO must be \"pulse\" or \"portaudio\", not \"" +
                     std::string(backend) + "\"";
        return nullptr;
    }
    std::unique_ptr<WaveDevice> device;
    if (backend != "portaudio") {
        device = input ? pulse_.OpenInput(format, callback, instance)
                       : pulse_.OpenOutput(format, callback, instance);
        lastError_ = pulse_.LastError();
        // A server that answered but refused, or did not answer in time, is not
        // worked around: PortAudio would reach the same server through ALSA.
        if (device || backend == "pulse" || !pulse_.NoServer()) {
            return device;
        }
    }
    WaveDeviceFactory& fallback = PortAudioDevices::Default();
    device = input ? fallback.OpenInput(format, callback, instance)
                   : fallback.OpenOutput(format, callback, instance);
    // Replaces the text libpulse left, so after a fallback the caller reads PortAudio's.
    lastError_ = fallback.LastError();
    return device;
}

}  // namespace murmova
