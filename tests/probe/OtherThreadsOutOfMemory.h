#pragma once

// While one lives, every allocation through operator new on a thread other than the one that
// made it fails with std::bad_alloc, as when memory runs out. Only for a test program that
// runs nothing else meanwhile: its own threads are the ones that fail.
namespace velmora::testing {

class OtherThreadsOutOfMemory {
 public:
  OtherThreadsOutOfMemory();
  ~OtherThreadsOutOfMemory();
  OtherThreadsOutOfMemory(const OtherThreadsOutOfMemory&) = delete;
  OtherThreadsOutOfMemory& operator=(const OtherThreadsOutOfMemory&) = delete;

  // The allocations that failed so far.
  long failures() const;
};

}  // namespace velmora::testing
