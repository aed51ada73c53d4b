/*
 * Opens a file and checks its type on the open descriptor, not on the path, so the file checked is
 * the file later read. The object owns the descriptor until it is destroyed or moved from;
 * readRegularFile() reads through it to the end under a size limit.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

RegularFile::RegularFile(const fs::path& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    const int error = errno;
    fail(error == ELOOP ? "is a symbolic link" : "cannot open", path, error);
  }
  struct stat info {};
  const bool known = ::fstat(fd_, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    // Taken before close(), which may overwrite errno. The descriptor must be closed here because
    // a constructor that throws gets no destructor call.
    const int error = known ? EINVAL : errno;
    ::close(fd_);
    fd_ = -1;
    fail(known ? "not a regular file" : "cannot open", path, error);
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

std::string readRegularFile(const fs::path& path, std::size_t maxBytes) {
  const RegularFile file(path);
  // Spares reading a file already known to be too large; exactly maxBytes is accepted.
  if (file.size() > maxBytes) fail("larger than allowed", path, EFBIG);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buffer, sizeof buffer);
    if (n > 0) {
      // It may have grown since it was opened.
      if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
        fail("larger than allowed", path, EFBIG);
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      fail("cannot read", path, errno);
    }
  }
}

}  // namespace velmora
