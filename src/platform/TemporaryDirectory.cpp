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
      creationError_ = makePrivate(path_);
      return;
    }
    creationError_ = std::error_code(errno, std::generic_category());
    if (creationError_ != std::errc::file_exists) return;
  }
  // Every name tried was someone else's: none of them is ours to remove.
  removed_ = true;
}

TemporaryDirectory::~TemporaryDirectory() { remove(); }

RemovalReport TemporaryDirectory::remove() {
  if (removed_) return {};
  removed_ = true;
  return removeTree(path_);
}

}  // namespace velmora
