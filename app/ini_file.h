#pragma once

#include <span>
#include <string>
#include <string_view>

namespace murmova {

// The settings file, read and written like the platform's private-profile functions: a read
// with a default, and a write that creates the file and the section when they are missing and
// keeps every other byte of the file.
//
// A bare file name (no directory) stands for that file in the user's configuration directory
// ($XDG_CONFIG_HOME, else ~/.config). Only a regular file (or a link to one) is read or
// replaced: anything else at the path (a FIFO, a device, a folder) is neither opened nor
// touched. A file that starts with a UTF-16 byte order mark (little or big endian) is read as
// UTF-16 and written back in UTF-16, its other characters unchanged; a UTF-32 one is left
// alone. Both functions are for one thread at a time; nothing else is expected to write the
// file meanwhile.

// The value of `key` in `section` of the file at `path` (see FindIniValue), or `defaultValue`
// when the file is missing, cannot be read or holds no such key.
std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& path);

struct ProfileEntry {
    std::string_view key;
    std::string_view value;
};

// Sets each key of `entries` in `section` (see SetIniValue) and replaces the file at once:
// the new text goes into a temporary file in the same directory, which is flushed to the disk
// and then renamed over the old file, so that a crash or a full disk leaves either the old or
// the new file, whole. A replaced file keeps its permissions. A symbolic link stays: the file it
// names is written, and created when it is missing (a dangling link).
//
// Returns false, leaving the file as it was and no temporary file behind, when the file exists
// but is not a regular file or cannot be read, kept or written, an entry cannot be stored, the
// directory cannot be written, or the links loop.
bool WriteProfileStrings(std::string_view section, std::span<const ProfileEntry> entries,
                         const std::string& path);

}  // namespace murmova
