/*
 * Writes a result to standard output or, through a synced temporary file and a rename, to a named
 * file, and measures a package's size and SHA-256 in one pass. The file paths work on raw
 * descriptors, retry a read or write interrupted by a signal, and report trouble as a Failure.
 */
#include "Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Failure.h"
#include "download/SHA256Hasher.h"

namespace velmora::releasesign {
namespace {

// One write may take fewer bytes than asked, so the loop goes on from `done`. A return of zero
// counts as failure, or the loop could spin.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void writeOutput(const std::optional<std::filesystem::path>& file, const std::string& text) {
  if (!file) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      throw Failure("cannot write to standard output");
    }
    return;
  }
  const std::string name = file->string();
  // Being in the target's directory keeps the rename within one file system; the process id keeps
  // concurrent runs apart.
  const std::string partial = name + ".partial-" + std::to_string(::getpid());
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure("cannot create " + partial + ": " + std::strerror(errno));
  // Synced before the rename, so the new name should not appear after a crash with its data still
  // unwritten.
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even when writing failed.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(partial.c_str(), name.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(partial.c_str());
    throw Failure("cannot write " + name + ": " + why);
  }
}

FileFacts factsOf(const std::filesystem::path& file) {
  const std::string name = file.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
  SHA256Hasher hasher;
  FileFacts facts;
  std::vector<unsigned char> block(1 << 20);
  bool fine = true;
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fine = n == 0;
      break;
    }
    // Counted from the bytes hashed, so size and digest describe the same data.
    facts.size += n;
    hasher.update(block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!fine) throw Failure("cannot read " + name);
  facts.sha256 = hasher.finalize();
  return facts;
}

}  // namespace velmora::releasesign
