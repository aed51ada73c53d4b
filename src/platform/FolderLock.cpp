#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/Cancelled.h"
#include "platform/StopToken.h"

namespace velmora {
namespace {

// How often a waiting process looks again; the lock is held for seconds, not microseconds.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

int openFolder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool lockFolderNow(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

FolderLock FolderLock::acquire(const std::filesystem::path& folder, stop_token stop) {
  FolderLock lock;
  lock.fd_.reset(openFolder(folder));
  if (!lock.held()) throw std::system_error(errno, std::generic_category(), "cannot open " + folder.string());
  // Polled rather than blocking, so that a cancel ends the wait at once.
  while (!lockFolderNow(lock.fd_.get())) {
    if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category(), "cannot lock " + folder.string());
    if (stop.stop_requested()) throw Cancelled();
    std::this_thread::sleep_for(kRetryInterval);
  }
  return lock;
}

bool FolderLock::tryAcquire(const std::filesystem::path& folder, FolderLock& lock) {
  OwnedDescriptor fd(openFolder(folder));
  if (fd.get() < 0 || !lockFolderNow(fd.get())) return false;
  lock.fd_.reset(fd.release());
  return true;
}

}  // namespace velmora
