#pragma once

#include <filesystem>

#include "platform/OwnedDescriptor.h"
#include "platform/StopToken.h"

namespace velmora {

// An exclusive lock on a folder that every process asking for the same folder honours (an
// advisory lock on the folder itself): held until the object goes, or the process ends, however
// it ends. Locks on the same folder exclude each other within one process too.
class FolderLock {
 public:
  // Waits until the lock is free. Throws Cancelled when `stop` is triggered meanwhile, and the
  // system error when the folder cannot be opened.
  static FolderLock acquire(const std::filesystem::path& folder, stop_token stop = {});

  // The lock, when nobody holds it now; nothing otherwise (also when the folder cannot be
  // opened: what cannot be locked is not taken).
  static bool tryAcquire(const std::filesystem::path& folder, FolderLock& lock);

  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_.release()) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    fd_.reset(other.fd_.release());
    return *this;
  }

  bool held() const { return fd_.get() >= 0; }

 private:
  OwnedDescriptor fd_;
};

// Locks the folder (or file) open as `fd` when nobody holds it now; the lock lives as long as
// the descriptor. False when it is held elsewhere, or cannot be locked.
bool lockFolderNow(int fd);

}  // namespace velmora
