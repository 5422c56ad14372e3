#include "app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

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

// Follows a symbolic link, so that the rename replaces the file and not the link.
std::string FollowLink(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

struct FileContent {
    std::string text;
    std::optional<mode_t> mode;  // empty when the file does not exist
};

// The whole file; an empty text with no mode when it does not exist, nullopt when it exists
// but cannot be read.
std::optional<FileContent> ReadWholeFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT ? std::optional<FileContent>(FileContent{}) : std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileContent content{{}, info.st_mode & 07777};
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got == 0) {
            return content;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        content.text.append(buffer, static_cast<std::size_t>(got));
    }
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
    const std::string target = FollowLink(ResolvePath(path));
    std::optional<FileContent> content = ReadWholeFile(target);
    if (!content) {
        return false;  // never replace a file whose content we could not keep
    }
    // The rename would replace a file that this user may not write (one made read-only to keep
    // the settings); writing it in place would fail, so the save fails the same way.
    if (content->mode && access(target.c_str(), W_OK) != 0) {
        return false;
    }
    for (const ProfileEntry& entry : entries) {
        if (!SetIniValue(content->text, section, entry.key, entry.value)) {
            return false;
        }
    }
    return ReplaceFile(target, content->text, content->mode);
}

}  // namespace murmova
