/*
 * Gives libcurl allocators that note a failure in a thread-local flag, which
 * curlAllocationFailedOnThisThread reads and resets.
 */
#include "platform/CurlGlobal.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

thread_local bool allocationFailed = false;

void* noted(void* memory) {
  if (!memory) allocationFailed = true;
  return memory;
}

// C allows a null result for size 0, which is no failure, so it is not noted.
void* allocate(size_t size) { return size == 0 ? std::malloc(0) : noted(std::malloc(size)); }
void release(void* memory) { std::free(memory); }
void* reallocate(void* memory, size_t size) {
  return size == 0 ? std::realloc(memory, 0) : noted(std::realloc(memory, size));
}
char* duplicate(const char* text) { return static_cast<char*>(noted(::strdup(text))); }
void* allocateZeroed(size_t count, size_t size) {
  return count == 0 || size == 0 ? std::calloc(count, size) : noted(std::calloc(count, size));
}

}  // namespace

void ensureCurlGlobalInit() {
  // The function-local static runs the set-up once, even when threads arrive together; a later
  // call does not retry a failure.
  static const bool initialised = [] {
    return curl_global_init_mem(CURL_GLOBAL_ALL, allocate, release, reallocate, duplicate, allocateZeroed) ==
           CURLE_OK;
  }();
  (void)initialised;
}

bool curlAllocationFailedOnThisThread() {
  const bool failed = allocationFailed;
  allocationFailed = false;
  return failed;
}

}  // namespace velmora
