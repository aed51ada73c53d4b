#include "platform/TemporaryDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <system_error>

#include "platform/Uuid.h"

namespace velmora {

std::filesystem::path temporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  if (configured && *configured) {
    const std::filesystem::path candidate(configured);
    std::error_code error;
    if (candidate.is_absolute() && std::filesystem::is_directory(candidate, error)) {
      return candidate;
    }
  }
  return "/tmp";
}

namespace {

// A name another process took between two tries is astronomically unlikely with fresh UUIDs;
// a few tries end the loop should the random source repeat itself.
constexpr int kAttempts = 8;

// The owner's bits, also under a umask that takes them away; never more than that.
std::error_code makePrivate(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  const int rc = ::fchmod(fd, 0700);
  const int error = errno;
  ::close(fd);
  return rc == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  const std::filesystem::path parent = temporaryDirectory();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path_ = parent / (prefix + makeUuid());
    // mkdir never opens an existing folder: the name is ours only if this call made it.
    if (::mkdir(path_.c_str(), 0700) == 0) {
      owned_ = true;
      creationError_ = makePrivate(path_);
      FolderLock::tryAcquire(path_, ownership_);
      return;
    }
    creationError_ = std::error_code(errno, std::generic_category());
    if (creationError_ != std::errc::file_exists) {
      // Nobody has the fresh name: whatever a later write makes there is this run's.
      owned_ = true;
      return;
    }
  }
  // Every name tried was someone else's: none of them is ours to remove.
}

TemporaryDirectory::~TemporaryDirectory() { remove(); }

// Each call removes what is there: a step that was still running when the folder was first
// removed may have made parts of it again on its way down.
RemovalReport TemporaryDirectory::remove() {
  if (!owned_) return {};
  return removeTree(path_);
}

std::vector<std::filesystem::path> removeAbandonedFolders(const std::string& prefix,
                                                          std::chrono::seconds minimumAge) {
  std::vector<std::filesystem::path> removed;
  try {
    const auto now = std::chrono::system_clock::now();
    std::error_code error;
    for (std::filesystem::directory_iterator it(temporaryDirectory(), error), end; !error && it != end;
         it.increment(error)) {
      const std::filesystem::path folder = it->path();
      if (!folder.filename().string().starts_with(prefix)) continue;
      struct stat info {};
      if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
      if (now - std::chrono::system_clock::from_time_t(info.st_mtime) < minimumAge) continue;
      // Its owner holds the lock while it lives; a folder nobody holds was left behind.
      FolderLock lock;
      if (!FolderLock::tryAcquire(folder, lock)) continue;
      removeTree(folder);
      removed.push_back(folder);
    }
  } catch (...) {
    // Tidying up after others must never stop a run.
  }
  return removed;
}

}  // namespace velmora
