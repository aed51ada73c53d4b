/*
 * Replaces the program's global operator new and delete, so that a switch can make the replaced
 * allocations throw std::bad_alloc on other threads while one goes on as usual. The constructor
 * spares its own thread, clears the counter and then raises a flag that allocate reads on each
 * call. The destructor has to run on that same thread, since it clears a thread-local mark.
 */
#include "probe/OtherThreadsOutOfMemory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> failing{false};
std::atomic<long> failed{0};
thread_local bool spared = false;  // the thread that turned the failures on

void* allocate(std::size_t size) {
  if (failing.load(std::memory_order_relaxed) && !spared) {
    failed.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory, so an empty request becomes
  // one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that a sanitizer's runtime would otherwise pair with its own: one allocator for
// all of them.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace velmora::testing {

OtherThreadsOutOfMemory::OtherThreadsOutOfMemory() {
  spared = true;
  failed = 0;
  // Raised after the reset, since a failure counted earlier would be wiped out.
  failing = true;
}

OtherThreadsOutOfMemory::~OtherThreadsOutOfMemory() {
  failing = false;
  spared = false;
}

long OtherThreadsOutOfMemory::failures() const { return failed.load(); }

}  // namespace velmora::testing
