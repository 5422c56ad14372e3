#pragma once

#include <string>
#include <vector>

namespace murmova {

// A file the render tool writes, complete or not at all. A regular file, or a
// new one, is written to a temporary created exclusively (random name, links
// not followed, mode from the umask) in its folder and renamed over it by
// Commit. Anything else that exists there (a device, a FIFO, a pipe behind
// /dev/stdout) is written straight through at Commit, from an unnamed
// temporary file, and never renamed over. A symbolic link to a regular file,
// or to nothing, is refused: writing through it could overwrite a file
// elsewhere, replacing it would silently lose the link. Without Commit nothing
// is left and nothing is written.
//
// Failures throw std::runtime_error with a message naming the path.
class OutputFile {
  public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where to write the content, from offset 0; seekable.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Gives the content its name.
    void Commit();
    // A failure to write the content, with its cause.
    [[noreturn]] void Fail(const std::string& cause) const;

  private:
    friend void CommitTogether(const std::vector<OutputFile*>& files);

    void CopyTo(int target) const;

    const std::string path_;
    // Empty when written straight through.
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// Commits every file or, as far as it can, none: those written straight
// through (whose writing can fail) go first, and a failed rename takes back the
// names given before it.
void CommitTogether(const std::vector<OutputFile*>& files);

// Refuses (std::runtime_error) two of the named paths that are the same file:
// the same device and inode where both exist, else the same resolved path.
// Each entry is a role ("INPUT") and a path; empty paths are left out.
void RequireDistinctFiles(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace murmova
