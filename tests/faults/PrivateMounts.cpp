/*
 * Moves the process into its own mount namespace and then makes tmpfs, bind and read-only mounts
 * there, each unmounted by the object that owns it. One function-local string holds the shared
 * state: it starts with a reason, enterPrivateMountNamespace() replaces it with the failure or
 * clears it, and mountsUnavailable() hands it out. The mounting calls do not look at that string,
 * so callers check it first; a mount that fails throws with the errno text.
 */
#include "PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

std::string& unavailableReason() {
  static std::string reason = "the test program did not enter a mount namespace of its own";
  return reason;
}

std::runtime_error mountError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void enterPrivateMountNamespace() {
  // Only a single-threaded process moves as a whole; later threads and children inherit it.
  if (::unshare(CLONE_NEWNS) != 0) {
    unavailableReason() = std::string("cannot make a mount namespace (needs root): ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here may travel back to the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    unavailableReason() = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  unavailableReason().clear();
}

const std::string& mountsUnavailable() { return unavailableReason(); }

ScopedMount ScopedMount::tmpfs(const fs::path& at, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    throw mountError("cannot mount a tmpfs on " + at.string());
  }
  return ScopedMount(at);
}

ScopedMount ScopedMount::bind(const fs::path& from, const fs::path& onto) {
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    throw mountError("cannot show " + from.string() + " at " + onto.string());
  }
  return ScopedMount(onto);
}

// A moved-from path has no specified value, so it is cleared by hand; a path left there would make
// both destructors unmount the same place.
ScopedMount::ScopedMount(ScopedMount&& other) noexcept : at_(std::move(other.at_)) { other.at_.clear(); }

ScopedMount::~ScopedMount() {
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

void ScopedMount::makeReadOnly() {
  // A remount sets the flags anew, so the nosuid and nodev given by tmpfs() are repeated to keep
  // them.
  if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    throw mountError("cannot make " + at_.string() + " read-only");
  }
}

fs::path fillUp(const fs::path& folder) {
  const fs::path file = folder / "filler";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw mountError("cannot create " + file.string());
  const std::vector<char> block(4096, 'f');
  for (;;) {
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written > 0) continue;
    // Saved first because close() may overwrite errno, which decides between a full disk and a
    // real failure.
    const int error = errno;
    ::close(fd);
    if (written < 0 && error == ENOSPC) return file;
    errno = error;
    throw mountError("cannot fill " + folder.string());
  }
}

}  // namespace velmora::testing
