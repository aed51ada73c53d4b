/*
 * Copies a package file the user supplied to a new path and hashes it on the way, returning the
 * same type a download yields. copyPackageFile checks the source through its open descriptor,
 * creates the copy anew, then reads, hashes and writes each block until the source ends. Trouble
 * with the source becomes a PackageFileError, too great a length a DownloadError, and trouble with
 * the copy a std::system_error.
 */
#include "pipeline/PackageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "download/DownloadError.h"
#include "download/SHA256Hasher.h"
#include "l10n/L.h"
#include "platform/Cancelled.h"
#include "platform/OwnedDescriptor.h"
#include "platform/PrintableText.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

std::string shownName(const fs::path& file) { return printableText(file.filename().string()); }

// One write may take only part of the data: if 4 of 10 bytes go, the next call offers the
// remaining 6. A call interrupted by a signal is repeated.
void writeAll(int fd, const char* data, std::size_t size, const fs::path& copy) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::system_error(errno, std::generic_category(), "cannot write " + copy.string());
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

PackageFileError::PackageFileError(Case kind, std::string name, const std::string& description)
    : UserFacingError(description), case_(kind), name_(std::move(name)) {}

PackageFileError PackageFileError::unverifiable(const fs::path& file) {
  const std::string name = shownName(file);
  return PackageFileError(Case::unverifiable, name, L::t(LKey::errFileUnverifiable, Lang::en, {name}));
}

PackageFileError PackageFileError::unreadable(const fs::path& file, const std::string& reason) {
  return PackageFileError(Case::unreadable, shownName(file),
                          "Cannot read " + printableText(file.string()) + ": " + reason);
}

// The generic text has no place for a name or a reason, so for an unreadable file both stay in the
// English description alone.
L10nText PackageFileError::userText() const {
  return case_ == Case::unverifiable ? L10nText{LKey::errFileUnverifiable, {name_}} : L10nText{LKey::errGeneric, {}};
}

std::optional<std::string> releaseFileName(const ResolvedPackage& package) {
  const std::string name = "Velmora-" + package.version + "-" + rawValue(package.arch) + ".tar.xz";
  // A slash would lead into another folder and a NUL would end the name early as a C string, so
  // version "1/2" gives nothing.
  const bool plain = !package.version.empty() && name.find('/') == std::string::npos &&
                     name.find('\0') == std::string::npos;
  return plain ? std::optional<std::string>(name) : std::nullopt;
}

DownloadedFile copyPackageFile(const fs::path& source, const fs::path& copy, std::int64_t expectedSize,
                               stop_token stop) {
  // No link is followed and nothing waits: a name swapped for a link or a FIFO is refused, not
  // read through.
  const OwnedDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) throw PackageFileError::unreadable(source, std::strerror(errno));
  struct stat info {};
  // Asks the descriptor, not the path: type and size belong to the file read below even if the
  // name is replaced meanwhile.
  if (::fstat(in.get(), &info) != 0) throw PackageFileError::unreadable(source, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw PackageFileError::unreadable(source, "not a regular file");
  // A longer file is known to be wrong before any of it is copied.
  if (info.st_size > expectedSize) throw DownloadError::sizeMismatch(expectedSize, info.st_size);

  std::error_code ignored;
  // A failed removal shows up in the next open, where O_EXCL refuses anything still there.
  fs::remove(copy, ignored);
  const OwnedDescriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + copy.string());

  SHA256Hasher hasher;
  std::vector<char> block(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) throw Cancelled();
    // One byte beyond the expected size tells a file that grew meanwhile.
    const std::int64_t room = expectedSize + 1 - total;
    // room is at least 1 here, so reading 0 bytes means the end of the file. With 10 expected, the
    // first read asks for up to 11; once 10 have come, the next asks for 1, and getting it is a
    // mismatch.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(block.size())));
    const ssize_t got = ::read(in.get(), block.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw PackageFileError::unreadable(source, std::strerror(errno));
    if (got == 0) break;
    total += got;
    if (total > expectedSize) {
      struct stat now {};
      // The file may have shrunk again since, so the size reported is never below the bytes
      // already read.
      const std::int64_t actual = ::fstat(in.get(), &now) == 0 ? std::max<std::int64_t>(now.st_size, total) : total;
      throw DownloadError::sizeMismatch(expectedSize, actual);
    }
    hasher.update(block.data(), static_cast<std::size_t>(got));
    writeAll(out.get(), block.data(), static_cast<std::size_t>(got), copy);
  }
  if (::fsync(out.get()) != 0 && errno != EINVAL) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + copy.string());
  }
  return DownloadedFile{copy, hasher.finalize(), total};
}

}  // namespace velmora
