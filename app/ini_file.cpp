#include "app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/ini_text.h"
#include "app/unique_fd.h"

namespace murmova {
namespace {

// Where a bare file name lives: the user's configuration directory, as the profile functions
// resolve a bare name into a directory of their own rather than the current one.
std::string ResolvePath(const std::string& path) {
    if (path.empty() || path.find('/') != std::string::npos) {
        return path;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::string(config) + "/" + path;
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::string(home) + "/.config/" + path;
    }
    return path;
}

// Where a write to `path` lands: the end of its chain of symbolic links, which need not exist
// yet (a dangling link gets its target created), so that the rename replaces the file and never
// the link. nullopt for a chain that loops.
std::optional<std::string> FollowLinks(std::string path) {
    // As many links as the kernel follows in one lookup.
    constexpr int kMaxLinks = 40;
    for (int links = 0; links <= kMaxLinks; ++links) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            return path;  // not a link
        }
        path = target.is_absolute() ? target.string()
                                    : (std::filesystem::path(path).parent_path() / target).string();
    }
    return std::nullopt;
}

// How the file's text is stored. UTF-16 files (told by their byte order mark) are edited as
// UTF-8 and written back in UTF-16, so that no file ever mixes two encodings.
enum class Encoding { kBytes, kUtf16Le, kUtf16Be };

struct FileContent {
    std::string text;            // as UTF-8 when the file is UTF-16, without its byte order mark
    std::optional<mode_t> mode;  // empty when the file does not exist
    Encoding encoding = Encoding::kBytes;
};

constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

// UTF-16 code units (after the byte order mark) as UTF-8. An unpaired surrogate is kept as the
// three bytes that would encode it, so that the file's units come back unchanged when written.
std::optional<std::string> DecodeUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unit = [&](std::size_t i) -> uint32_t {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    const std::size_t units = bytes.size() / 2;
    std::string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        uint32_t code = unit(i);
        if (IsHighSurrogate(code) && i + 1 < units && IsLowSurrogate(unit(i + 1))) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(++i) - 0xDC00);
        }
        AppendUtf8(text, code);
    }
    return text;
}

// The inverse of DecodeUtf16; nullopt for text that is not UTF-8 (a value given in another
// encoding could not be stored).
std::optional<std::string> EncodeUtf16(std::string_view text, bool bigEndian) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    const auto put = [&](uint32_t unit) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80                   ? 1
                           : lead >= 0xC2 && lead < 0xE0 ? 2
                           : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xF0 && lead < 0xF5 ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (length > 1 && (code < kShortest[length] || code > 0x10FFFF)) {
            return std::nullopt;
        }
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
        i += length;
    }
    return bytes;
}

// Decodes the raw bytes of a file; false for what this module cannot edit without mixing
// encodings or losing bytes: UTF-32 and UTF-16 of an odd length.
bool Decode(FileContent& content) {
    const std::string_view raw = content.text;
    if (raw.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        raw.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return false;
    }
    const bool le = raw.starts_with(kBomUtf16Le);
    if (!le && !raw.starts_with(kBomUtf16Be)) {
        return true;
    }
    std::optional<std::string> text = DecodeUtf16(raw.substr(2), !le);
    if (!text) {
        return false;
    }
    content.text = *std::move(text);
    content.encoding = le ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    return true;
}

// The bytes to store for `text` in `encoding`; nullopt when it cannot be encoded.
std::optional<std::string> Encode(const std::string& text, Encoding encoding) {
    if (encoding == Encoding::kBytes) {
        return text;
    }
    const bool bigEndian = encoding == Encoding::kUtf16Be;
    std::optional<std::string> bytes = EncodeUtf16(text, bigEndian);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bigEndian ? kBomUtf16Be : kBomUtf16Le) + *bytes;
}

// The whole file, decoded; an empty text with no mode when it does not exist, nullopt when it
// exists but cannot be read, is no regular file, or is no text that can be kept (see Decode).
std::optional<FileContent> ReadWholeFile(const std::string& path) {
    // Only a regular file is opened: opening a FIFO waits for a writer, and opening a device may
    // do anything.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? std::optional<FileContent>(FileContent{}) : std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Non-blocking, in case something else has taken the name since.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT ? std::optional<FileContent>(FileContent{}) : std::nullopt;
    }
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileContent content{{}, info.st_mode & 07777};
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        content.text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!Decode(content)) {
        return std::nullopt;
    }
    return content;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `text` to a new file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, std::string_view text, std::optional<mode_t> mode) {
    static std::atomic<unsigned> counter{0};
    const std::string directory = DirectoryOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = directory + "/." + name + ".tmp-" + std::to_string(getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        // A new file gets the usual permissions (0666 less the umask); a replaced one its own.
        raw = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   mode ? 0600 : 0666);
        if (raw < 0 && errno != EEXIST) {
            return false;
        }
    }
    UniqueFd fd(raw);
    if (fd.get() < 0) {
        return false;
    }
    const bool written =
        (!mode || fchmod(fd.get(), *mode) == 0) && WriteAll(fd.get(), text) && fsync(fd.get()) == 0;
    if (!fd.Close() || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Makes the rename itself durable; the file is already whole either way.
    UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        fsync(dir.get());
    }
    return true;
}

}  // namespace

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& path) {
    const std::optional<FileContent> content = ReadWholeFile(ResolvePath(path));
    if (content) {
        if (std::optional<std::string> value = FindIniValue(content->text, section, key)) {
            return *std::move(value);
        }
    }
    return std::string(defaultValue);
}

bool WriteProfileStrings(std::string_view section, std::span<const ProfileEntry> entries,
                         const std::string& path) {
    const std::optional<std::string> target = FollowLinks(ResolvePath(path));
    if (!target) {
        return false;
    }
    std::optional<FileContent> content = ReadWholeFile(*target);
    if (!content) {
        return false;  // never replace a file whose content we could not keep
    }
    // The rename would replace a file that this user may not write (one made read-only to keep
    // the settings); writing it in place would fail, so the save fails the same way.
    if (content->mode && access(target->c_str(), W_OK) != 0) {
        return false;
    }
    for (const ProfileEntry& entry : entries) {
        if (!SetIniValue(content->text, section, entry.key, entry.value)) {
            return false;
        }
    }
    const std::optional<std::string> bytes = Encode(content->text, content->encoding);
    return bytes && ReplaceFile(*target, *bytes, content->mode);
}

}  // namespace murmova
