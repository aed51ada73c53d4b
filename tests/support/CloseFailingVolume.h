#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace velmora::testing {

// A small FUSE file system of our own, mounted on a fresh folder: files can be created in its
// top folder and written, and the first close of a file that was written fails with the errno
// given, the way a network file system reports a write error only when the file is closed.
// Linux, root.
class CloseFailingVolume {
 public:
  // Why the volume could not be mounted here (not root, no FUSE).
  class Unavailable : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  explicit CloseFailingVolume(int closeError);
  ~CloseFailingVolume();
  CloseFailingVolume(const CloseFailingVolume&) = delete;
  CloseFailingVolume& operator=(const CloseFailingVolume&) = delete;

  const std::filesystem::path& path() const { return mountPoint_; }
  // Bytes written to all files, as the file system received them.
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  // Closes that were refused with the errno.
  int failedCloses() const { return failedCloses_; }

 private:
  struct File {
    std::uint64_t node = 0;
    std::uint64_t size = 0;
  };

  void serve();
  void handle(const char* request, std::size_t length);

  int closeError_;
  TempDir dir_;
  std::filesystem::path mountPoint_;
  int device_ = -1;
  int stopPipe_[2] = {-1, -1};  // readable once the volume goes away
  bool mounted_ = false;
  std::map<std::string, File> files_;      // the serving thread's only
  std::map<std::uint64_t, bool> written_;  // per open file handle: written since it was opened
  std::uint64_t nextNode_ = 2;             // 1 is the top folder
  std::uint64_t nextHandle_ = 1;
  std::atomic<std::uint64_t> bytesWritten_{0};
  std::atomic<int> failedCloses_{0};
  std::thread server_;  // last: starts once the rest exists
};

}  // namespace velmora::testing
