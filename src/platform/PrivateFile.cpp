/*
 * Checks what holds the name, clears it, creates the file and then works only through the new
 * descriptor, so later steps act on that file even if the name changes.
 */
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/OwnedDescriptor.h"

namespace velmora {

std::string writeNewPrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  const auto failure = [&file](const char* what) {
    return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
  };
  struct stat info {};
  // lstat describes a link itself, not its target, so a link fails the regular-file test below.
  if (::lstat(file.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return "not a regular file: " + file.string();
    if (::unlink(file.c_str()) != 0) return failure("cannot replace");
  } else if (errno != ENOENT) {
    return failure("cannot look at");
  }
  const OwnedDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("cannot create");
  // Whatever the umask says, the file is the owner's alone.
  if (::fchmod(fd.get(), 0600) != 0) return failure("cannot protect");
  // A write may take only part: if 4 of 10 bytes go, the next call offers the remaining 6.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t now = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return failure("cannot write");
    written += static_cast<std::size_t>(now);
  }
  // Delayed write errors can surface here, before success is reported.
  if (::fsync(fd.get()) != 0) return failure("cannot write");
  return {};
}

}  // namespace velmora
