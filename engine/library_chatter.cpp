#include "engine/library_chatter.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

namespace murmova {

namespace {

void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}

void IgnoreJack(const char*) {}

// Sets one of JACK's message handlers, if JACK is in the process.
void SetJackHandler(const char* setter) {
    using Setter = void (*)(void (*)(const char*));
    if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, setter))) {
        set(&IgnoreJack);
    }
}

}  // namespace

void QuietSoundLibraries() {
    snd_lib_error_set_handler(&IgnoreAlsa);
    SetJackHandler("jack_set_error_function");
    SetJackHandler("jack_set_info_function");
}

}  // namespace murmova
