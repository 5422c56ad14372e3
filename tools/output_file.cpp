/*
 * Stages output in a temporary file and gives it its destination only on commit. The constructor
 * inspects the path and picks one of two modes, which the rest reads from whether temporary_ is
 * empty: a named temporary beside the target, or an unnamed one for existing targets that are not
 * regular files. The caller fills the descriptor, then Commit renames the first kind or copies the
 * second through. The destructor removes a named temporary that was not committed. A separate
 * check compares paths by identity.
 */
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace murmova {

namespace {

namespace fs = std::filesystem;

// Each byte gives two hex digits, high half first, so 0xA7 becomes "a7" and the eight bytes make
// 16 characters.
std::string RandomSuffix() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        throw std::runtime_error(std::string("no random numbers: ") + std::strerror(errno));
    }
    std::string suffix;
    for (const unsigned char b : bytes) {
        constexpr char kHex[] = "0123456789abcdef";
        suffix += kHex[b >> 4];
        suffix += kHex[b & 15];
    }
    return suffix;
}

// write may take only part of the data, so the loop advances past what was accepted. A result of
// zero counts as failure, since retrying it could loop forever.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    struct stat entry {};
    struct stat target {};
    // lstat describes the entry itself and stat, below, what it leads to; a link to nothing
    // therefore exists but is not reachable.
    const bool exists = lstat(path.c_str(), &entry) == 0;
    if (!exists && errno != ENOENT) {
        Fail(std::strerror(errno));
    }
    const bool reachable = exists && stat(path.c_str(), &target) == 0;
    if (reachable && S_ISDIR(target.st_mode)) {
        Fail("it is a folder");
    }
    // A link to a device or pipe passes this test and is handled by the next branch.
    if (exists && S_ISLNK(entry.st_mode) && (!reachable || S_ISREG(target.st_mode))) {
        Fail("it is a symbolic link; name the file itself");
    }
    if (reachable && !S_ISREG(target.st_mode)) {
        FILE* unnamed = std::tmpfile();
        if (unnamed == nullptr) {
            Fail(std::string("no temporary file: ") + std::strerror(errno));
        }
        // fclose closes the stream's own descriptor, so a duplicate is taken first; it keeps the
        // nameless file alive until the destructor closes it.
        fd_ = fcntl(fileno(unnamed), F_DUPFD_CLOEXEC, 0);
        std::fclose(unnamed);
        if (fd_ < 0) {
            Fail(std::strerror(errno));
        }
        return;
    }
    const fs::path name(path);
    // The temporary shares the target's folder so that the rename stays within one file system. A
    // bare "out.wav" has no parent path and uses ".".
    const fs::path folder = name.has_parent_path() ? name.parent_path() : fs::path(".");
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ =
            (folder / ("." + name.filename().string() + ".tmp-" + RandomSuffix())).string();
        fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name collision is retried, with a fresh suffix, for at most 101 tries.
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
            temporary_.clear();
            Fail(std::strerror(errno));
        }
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

void OutputFile::Fail(const std::string& cause) const {
    throw std::runtime_error("cannot write '" + path_ + "': " + cause);
}

void OutputFile::CopyTo(int target) const {
    char buffer[65536];
    // pread takes an explicit offset, so wherever the caller left the descriptor's position,
    // copying starts at 0. For 150000 bytes the reads give 65536, 65536, 18928 and then 0, which
    // ends the loop.
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd_, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Fail(std::strerror(errno));
        }
        if (n == 0) {
            return;
        }
        if (!WriteAll(target, buffer, static_cast<size_t>(n))) {
            Fail(errno != 0 ? std::strerror(errno) : "nothing was written");
        }
        offset += n;
    }
}

void OutputFile::Commit() {
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
            Fail(std::strerror(errno));
        }
        committed_ = true;
        return;
    }
    const int target = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (target < 0) {
        Fail(std::strerror(errno));
    }
    try {
        CopyTo(target);
    } catch (...) {
        close(target);
        throw;
    }
    // Closing can report a delayed write error, so committed_ is set only after it succeeds.
    if (close(target) != 0) {
        Fail(std::strerror(errno));
    }
    committed_ = true;
}

void CommitTogether(const std::vector<OutputFile*>& files) {
    for (OutputFile* file : files) {
        if (file->temporary_.empty()) {
            file->Commit();
        }
    }
    std::vector<const OutputFile*> renamed;
    try {
        for (OutputFile* file : files) {
            if (!file->temporary_.empty()) {
                file->Commit();
                renamed.push_back(file);
            }
        }
    } catch (...) {
        for (const OutputFile* file : renamed) {
            unlink(file->Path().c_str());
        }
        throw;
    }
}

void RequireDistinctFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    struct Identity {
        std::optional<std::pair<dev_t, ino_t>> inode;
        std::string resolved;
    };
    std::vector<Identity> identities;
    for (const auto& [role, path] : files) {
        Identity identity;
        struct stat status {};
        if (!path.empty() && stat(path.c_str(), &status) == 0) {
            identity.inode.emplace(status.st_dev, status.st_ino);
        }
        std::error_code error;
        identity.resolved = fs::weakly_canonical(fs::absolute(path, error), error).string();
        identities.push_back(identity);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (files[i].second.empty() || files[j].second.empty()) {
                continue;
            }
            const Identity& a = identities[i];
            const Identity& b = identities[j];
            // If only one path has an inode, the optionals differ and the paths count as distinct.
            // With neither present, "out.wav" and "./out.wav" match by resolved path.
            const bool same = a.inode || b.inode ? a.inode == b.inode : a.resolved == b.resolved;
            if (same) {
                throw std::runtime_error(files[i].first + " '" + files[i].second +
                                         "' is the same file as " + files[j].first + " '" +
                                         files[j].second + "'");
            }
        }
    }
}

}  // namespace murmova
