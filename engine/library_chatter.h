#pragma once

namespace murmova {

// Keeps the sound libraries' device probing off standard error: ALSA reports
// every configuration it cannot open and JACK every server it cannot reach while
// PortAudio looks for devices. Their failures still reach the program through
// the results of its own calls, which it reports in its own words. Idempotent;
// JACK's handlers are set only where JACK is loaded, without depending on it.
void QuietSoundLibraries();

}  // namespace murmova
