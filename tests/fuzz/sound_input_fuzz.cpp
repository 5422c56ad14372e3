// Feeds arbitrary bytes, as a file, to the render tool's input reader. Besides
// never crashing and never taking more memory than the tool may, a file either
// fails with a plain message or reads as a stream that ends once: a read gives
// fewer samples than asked only at the end, and nothing after it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/sound_input.h"

namespace {

// Enough to pass every stage many times over, few enough to keep each run short.
constexpr int64_t kMaxFrames = 1 << 20;
constexpr int kPiece = 4410;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // One in-memory file, rewritten for each input and opened by name like any other.
    static const int fd = memfd_create("sound_input_fuzz", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    static std::vector<int16_t> piece(kPiece);
    Check(fd >= 0 && ftruncate(fd, 0) == 0);
    Check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    try {
        murmova::SoundInput input(path);
        bool ended = false;
        for (int64_t frames = 0; frames < kMaxFrames;) {
            const int n = input.Read(piece.data(), kPiece);
            Check(n >= 0 && n <= kPiece);
            Check(!ended || n == 0);
            if (ended) {
                break;
            }
            ended = n < kPiece;
            frames += n;
        }
    } catch (const std::runtime_error& e) {
        Check(e.what()[0] != '\0');
    }
    return 0;
}
