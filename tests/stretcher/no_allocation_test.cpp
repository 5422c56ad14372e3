// Proves that the calls the audio thread makes allocate nothing, by counting every
// global operator new of this binary between two points.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "stretcher/time_stretcher.h"
#include "tests/stretcher/signal_fixtures.h"

namespace {

// Counts calls to every replaced operator new and is never reset, so a test reads it before and
// after a stretch of code and uses the difference. It is atomic because operator new may be
// entered from any thread; relaxed order is enough for a bare count.
std::atomic<long> g_allocations{0};

void* CountedAllocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like running out of memory here, so a request
    // for zero bytes asks for one.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void* CountedAllocateAligned(std::size_t size, std::align_val_t align) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc requires in C11: 100
    // bytes at alignment 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size) {
    return CountedAllocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so a bad_alloc that escaped would end the program; failure becomes
    // null instead.
    try {
        return CountedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return CountedAllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return CountedAllocateAligned(size, align);
}
// Both malloc and aligned_alloc memory may go to free, so all the deletes are alike. None touches
// the counter, so releases can't offset allocations.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace murmova {
namespace {

// Shows that the replaced operators are in effect, without which a count of zero below would prove
// nothing. The two expected allocations are the vector object and its storage for 100 ints.
TEST(NoAllocation, CounterSeesAllocations) {
    const long before = g_allocations.load();
    auto* probe = new std::vector<int>(100);
    delete probe;
    EXPECT_GE(g_allocations.load() - before, 2);
}

TEST(NoAllocation, ProcessReadAvailableAndResetAllocateNothing) {
    ASSERT_TRUE(InitStretchTables());
    TimeStretcher stretcher;
    ASSERT_TRUE(stretcher.Create(44100, 2, 2));
    const std::vector<float> left = testing::Sine(440.0, 0.7, 44100, 8 * 1024);
    const std::vector<float> right = testing::Sine(1300.0, 0.4, 44100, 8 * 1024);
    std::vector<int16_t> out(2 * 4096);
    long frames = 0;

    // Tables, stretcher, signals and output buffer are all set up by now, so their allocations
    // stay out of the count.
    const long before = g_allocations.load();
    for (float ratio : {1.0f, 0.5f, 2.0f, 1.0f / 6.0f}) {
        stretcher.Reset();
        // Each ratio gets 8 blocks of 1024 frames, and Read drains the output after each block in
        // pieces of at most 300.
        for (size_t pos = 0; pos < left.size(); pos += 1024) {
            const float* in[] = {left.data() + pos, right.data() + pos};
            stretcher.Process(in, ratio, 1024);
            while (stretcher.Available() > 0) {
                frames += stretcher.Read(out.data(), 300);
            }
        }
    }
    // Taken before the expectations, since the test framework may allocate too.
    const long allocations = g_allocations.load() - before;

    EXPECT_EQ(allocations, 0);
    EXPECT_GT(frames, 20000) << "the stretcher did not run";
}

}  // namespace
}  // namespace murmova
