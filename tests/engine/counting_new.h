#pragma once

#include <atomic>
#include <thread>

// Counts every allocation through the global operator new and can make the n-th
// one fail, to prove that the handlers allocate nothing and that a failed
// allocation anywhere in Open leaves nothing behind. A test binary that compiles
// counting_new.cpp has its global operator new and delete replaced.

// Calls of operator new, and the allocations that succeeded.
extern std::atomic<long> g_attempts;
extern std::atomic<long> g_allocations;
extern std::atomic<long> g_frees;
// Allocations made off g_testThread.
extern std::atomic<long> g_deviceThreadAllocations;
// The attempt at which to fail; -1 for never.
extern std::atomic<long> g_failAt;
// Set by the test before it counts allocations by thread.
extern std::thread::id g_testThread;
