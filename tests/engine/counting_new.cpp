/*
 * Replaces the global operator new and delete with malloc and free wrapped in counters, and makes
 * one chosen allocation fail on request.
 */
#include "tests/engine/counting_new.h"

#include <cstdlib>
#include <new>

std::atomic<long> g_attempts{0};
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_deviceThreadAllocations{0};
std::atomic<long> g_failAt{-1};
std::thread::id g_testThread;

namespace {

void* Allocate(std::size_t size, bool nothrow) {
    // fetch_add returns the count before this call, so g_failAt = 5 fails the sixth attempt. A
    // size of 0 becomes 1 because malloc(0) may return null, which operator new must not do.
    void* p =
        g_attempts.fetch_add(1) == g_failAt.load() ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        if (nothrow) {
            return nullptr;
        }
        throw std::bad_alloc();
    }
    g_allocations.fetch_add(1);
    if (std::this_thread::get_id() != g_testThread) {
        g_deviceThreadAllocations.fetch_add(1);
    }
    return p;
}

void Free(void* p) {
    // Deleting null is legal and releases nothing, so it is not counted.
    if (p != nullptr) {
        g_frees.fetch_add(1);
        std::free(p);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size, false);
}
void* operator new[](std::size_t size) {
    return Allocate(size, false);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, true);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
