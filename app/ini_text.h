#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmova {

// The text of an INI file, read and edited in memory.
//
// A line is a section header "[name]", a key line "key=value", a comment (first non-blank
// character ';' or '#'), or anything else, which is skipped. Blanks (spaces and tabs) around
// names and values do not count; section and key names are compared without regard to ASCII
// case. Only the first section of a name is used, and in it only the first line of a key.
// Lines end with "\n" or "\r\n"; a UTF-8 byte order mark at the start of the text is skipped.
// Both functions are pure and accept any bytes.

// The value of `key` in `section`, without the blanks around it; nullopt when the section or
// the key is missing (or either name is empty).
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key);

// Sets `key` in `section` to `value`. An existing key keeps its line, with only the value's
// bytes replaced; a new key is added after the last key line of the section; a missing section
// is added at the end of the text. New lines take the line ending the text already uses. Every
// other byte of `text` is kept.
//
// Returns false and leaves `text` as it was when the names or the value could not be read back
// as given: an empty or blank-padded name or value, a line break in any of them, or a key that
// holds '=' or starts with '[', ';' or '#'.
bool SetIniValue(std::string& text, std::string_view section, std::string_view key,
                 std::string_view value);

}  // namespace murmova
