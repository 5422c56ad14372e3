/*
 * Finds and replaces values in INI text by scanning it line by line, without building a model of
 * the file. LineAt cuts out the next line, Parse classifies it and gives the value's position as
 * offsets, and both public functions walk the text this way from its start, remembering whether
 * they are inside the wanted section. Since the offsets point into the original text, an edit can
 * replace a value's bytes alone. Views and offsets go stale once the string changes, so
 * SetIniValue leaves its edit until the scan is over.
 */
#include "app/ini_text.h"

namespace murmova {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Folds ASCII letters alone, whatever the locale, so the bytes of a non-ASCII letter must match
// exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// One line of the text: [begin, contentEnd) is its content, [contentEnd, end) its line ending.
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

// `begin` must be below text.size(); `end` is then greater than `begin`, which is what lets the
// callers' loops finish. "a=1\r\n" from 0 gives contentEnd 3 and end 5.
Line LineAt(std::string_view text, std::size_t begin) {
    const std::size_t newline = text.find('\n', begin);
    Line line{begin, newline == std::string_view::npos ? text.size() : newline,
              newline == std::string_view::npos ? text.size() : newline + 1};
    // The first test keeps an empty line from looking at the byte before it.
    if (line.contentEnd > begin && text[line.contentEnd - 1] == '\r') {
        --line.contentEnd;
    }
    return line;
}

enum class LineKind { kOther, kSection, kKey };

struct ParsedLine {
    LineKind kind = LineKind::kOther;
    std::string_view name;  // the section's or the key's name
    // The value's bytes as offsets into the text, blanks around it excluded.
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

ParsedLine Parse(std::string_view text, const Line& line) {
    std::size_t begin = line.begin;
    std::string_view content = text.substr(begin, line.contentEnd - begin);
    // `begin` moves along with the content; otherwise the value offsets of a first line with a
    // mark would be three bytes short.
    if (begin == 0 && content.starts_with(kByteOrderMark)) {
        begin += kByteOrderMark.size();
        content.remove_prefix(kByteOrderMark.size());
    }
    ParsedLine parsed;
    const std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
        return parsed;
    }
    if (trimmed.front() == '[') {
        // The last ']' closes the header, so "[a]b]" names "a]b". A line with no ']' stays kOther
        // and does not end the section above it.
        const std::size_t close = trimmed.rfind(']');
        if (close != std::string_view::npos) {
            parsed.kind = LineKind::kSection;
            parsed.name = Trim(trimmed.substr(1, close - 1));
        }
        return parsed;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
        return parsed;
    }
    parsed.kind = LineKind::kKey;
    parsed.name = Trim(content.substr(0, equals));
    const std::string_view rest = content.substr(equals + 1);
    const std::string_view value = Trim(rest);
    // For "k = v" at offset 10, `equals` is 2 and one blank is trimmed, so the value begins at 10
    // + 2 + 1 + 1 = 14. A blank value gives an empty range at the end of the content, where a new
    // value can still go.
    parsed.valueBegin = begin + equals + 1 + static_cast<std::size_t>(value.data() - rest.data());
    parsed.valueEnd = parsed.valueBegin + value.size();
    return parsed;
}

// The line ending the text already uses, "\n" for a text without one.
std::string_view LineEnding(std::string_view text) {
    // The first line break decides for a text that mixes both endings.
    const std::size_t newline = text.find('\n');
    return (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r') ? "\r\n"
                                                                                           : "\n";
}

// Ends the text's last line, so that a line can follow it. A last line that ends in a lone
// '\r' only needs the '\n': a second '\r' would become part of its content.
void TerminateLastLine(std::string& text, std::string_view lineEnding) {
    // An empty text has no line to end, so a new file starts with its section header and not with
    // a blank line.
    if (text.empty() || text.back() == '\n') {
        return;
    }
    text += text.back() == '\r' ? std::string_view("\n") : lineEnding;
}

bool IsStorableName(std::string_view name) {
    return !name.empty() && Trim(name).size() == name.size() && !HasLineBreak(name);
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
    if (section.empty() || key.empty()) {
        return std::nullopt;
    }
    bool inSection = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Line line = LineAt(text, pos);
        const ParsedLine parsed = Parse(text, line);
        if (parsed.kind == LineKind::kSection) {
            if (inSection) {
                return std::nullopt;  // only the first section of the name counts
            }
            inSection = EqualsNoCase(parsed.name, section);
        } else if (inSection && parsed.kind == LineKind::kKey && EqualsNoCase(parsed.name, key)) {
            return std::string(text.substr(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin));
        }
        pos = line.end;
    }
    return std::nullopt;
}

bool SetIniValue(std::string& text, std::string_view section, std::string_view key,
                 std::string_view value) {
    // ';', '#' and '[' matter only as the first character: "a;b" is a usable key, while ";a" would
    // be read back as a comment.
    const bool keyReadable = IsStorableName(key) && key.find('=') == std::string_view::npos &&
                             key.find_first_of("[;#") != 0;
    if (!IsStorableName(section) || !keyReadable || Trim(value).size() != value.size() ||
        HasLineBreak(value)) {
        return false;
    }
    const std::string_view lineEnding = LineEnding(text);
    bool inSection = false;
    std::size_t insertAt = std::string::npos;  // after the section's header or last key line
    for (std::size_t pos = 0; pos < text.size();) {
        const Line line = LineAt(text, pos);
        const ParsedLine parsed = Parse(text, line);
        if (parsed.kind == LineKind::kSection) {
            if (inSection) {
                break;
            }
            inSection = EqualsNoCase(parsed.name, section);
            if (inSection) {
                insertAt = line.end;
            }
        } else if (inSection && parsed.kind == LineKind::kKey) {
            if (EqualsNoCase(parsed.name, key)) {
                text.replace(parsed.valueBegin, parsed.valueEnd - parsed.valueBegin, value);
                return true;
            }
            // Moving past each key line, but not past comments or blank lines, keeps the gap
            // before the next section: in "[s]\na=1\n\n[t]\n" a new key goes in at offset 8, above
            // the blank line.
            insertAt = line.end;
        }
        pos = line.end;
    }

    std::string newLines;
    if (insertAt == std::string::npos) {
        insertAt = text.size();
        newLines.append("[").append(section).append("]").append(lineEnding);
    }
    newLines.append(key).append("=").append(value).append(lineEnding);
    // Only at the end of the text can the line before lack its ending. Adding "b=2" to "[s]\na=1"
    // first ends that line, which moves the insertion point from 7 to 8.
    if (insertAt == text.size()) {
        TerminateLastLine(text, lineEnding);
        insertAt = text.size();
    }
    text.insert(insertAt, newLines);
    return true;
}

}  // namespace murmova
