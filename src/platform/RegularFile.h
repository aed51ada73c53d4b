#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora {

// A regular file opened for reading without the traps of a plain open() on a file that came
// from outside: a symbolic link in the last component is not followed, and a FIFO or a device
// is refused before anything waits on it or reads from it.
class RegularFile {
 public:
  // Throws std::filesystem::filesystem_error: ELOOP for a symbolic link, EINVAL for anything
  // that is not a regular file, otherwise the error of the open.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int descriptor() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole content of a regular file (as RegularFile opens it) of at most maxBytes; a larger
// one throws std::filesystem::filesystem_error with EFBIG, a read error with its errno.
std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace velmora
