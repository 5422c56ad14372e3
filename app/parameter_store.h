#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/parameter_record.h"

namespace murmova {

// The settings file "Murmova.ini": section "Parameters", the keys of kParameters, the float
// ones written as "%f" writes them, the integer ones as "%d". It lives beside the executable
// where that folder can be written (a build tree, a portable copy), otherwise in the user's
// configuration directory (an installed program). Numbers are written and read in the C locale
// whatever the user's locale, so that a file stays readable when the locale changes. All of
// these run on the user-interface thread, before the engine starts or after it has stopped.

// The executable's directory, ending with '/'; computed on the first call and cached. Empty
// when it cannot be obtained (a later call tries again).
std::string GetModuleDirectory();

// GetModuleDirectory() followed by "Murmova.ini"; the bare name when the directory is empty.
std::string GetIniPath();

// $XDG_CONFIG_HOME/murmova/Murmova.ini, or ~/.config/murmova/Murmova.ini when the variable is
// unset or not an absolute path. Empty when no home directory is known either.
std::string GetUserIniPath();

// Where the settings are read from and saved to.
struct SettingsFiles {
    std::string path;          // read at the start and saved at the end
    std::string startingPath;  // read instead while `path` does not exist; empty for none
};

// For the settings file beside an executable, `besideExecutable` (as GetIniPath gives it):
// that file when its folder can be written; otherwise GetUserIniPath(), starting from the file
// beside the executable until the user's own file exists. Decided once, at the start: loading
// and saving then use the same file.
SettingsFiles LocateSettingsFiles(const std::string& besideExecutable);
// The same for this executable: LocateSettingsFiles(GetIniPath()).
SettingsFiles LocateSettingsFiles();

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
// No range check, except that `repeat` is clamped to its range, as it indexes the choices;
// the bindings clamp the other fields.
void LoadParameters(ParameterRecord& params, const std::string& iniPath);
void LoadParameters(ParameterRecord& params, const SettingsFiles& files);

// Writes the five keys, creating the file, its missing folders (private to the user) and the
// section when missing, and keeping every other line of the file; the file is replaced
// atomically. Returns false, with the file as it was, when it cannot be written (the dialog
// reports nothing then).
bool SaveParameters(const ParameterRecord& params, const std::string& iniPath);

}  // namespace murmova
