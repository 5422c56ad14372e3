#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/parameter_record.h"

namespace murmova {

// The settings file "Murmova.ini" beside the executable: section "Parameters", keys "speed",
// "interval" (written as "%f" writes them), "repeat", "threshold", "volume" (as "%d").
// Numbers are written and read in the C locale whatever the user's locale, so that a file
// stays readable when the locale changes. All of these run on the user-interface thread,
// before the engine starts or after it has stopped.

// The executable's directory, ending with '/'; computed on the first call and cached. Empty
// when it cannot be obtained (a later call tries again).
std::string GetModuleDirectory();

// GetModuleDirectory() followed by "Murmova.ini"; the bare name when the directory is empty.
std::string GetIniPath();

// Reads the key's text (at most its first 63 characters) and parses it as scanf's "%f" or
// "%d" would: leading white space skipped, the longest numeric prefix taken. Returns false and
// leaves `value` as it was when the text is empty (no file, no key, or an empty value); returns
// true otherwise, leaving `value` as it was when the text does not begin with a number. A float
// that is not finite ("nan", "inf", 1e99) counts as no number; an integer beyond the 32-bit
// range is taken as the nearest end of the range.
bool ReadProfileFloat(std::string_view section, std::string_view key, const std::string& path,
                      float& value);
bool ReadProfileInt(std::string_view section, std::string_view key, const std::string& path,
                    int32_t& value);

// Reads the five keys into `params`; a missing or unreadable key leaves its field as it was.
// No range check, except that `repeat` is clamped to 0..12, as it indexes the choices; the
// bindings clamp the other fields.
void LoadParameters(ParameterRecord& params);
void LoadParameters(ParameterRecord& params, const std::string& iniPath);

// Writes the five keys, creating the file and the section when missing and keeping every other
// line of the file; the file is replaced atomically. Returns false, with the file as it was,
// when it cannot be written (the dialog reports nothing then).
bool SaveParameters(const ParameterRecord& params);
bool SaveParameters(const ParameterRecord& params, const std::string& iniPath);

}  // namespace murmova
