/*
 * Keeps an in-memory list of one folder's package files, each with its size and SHA-256, and
 * brings it up to date inside the lookups instead of watching the folder. The calls that look for
 * packages take the mutex, rescan, then answer with copies, so nothing they return points into the
 * map. A rescan pairs each file with a stamp from stat and hashes only files whose stamp is new or
 * different. Hashing runs under the mutex, so a large new file holds up other callers until its
 * digest is done.
 */
#include "PackageCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "download/SHA256Hasher.h"
#include "platform/OwnedDescriptor.h"

namespace velmora::devservice {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 1 << 20;

// The stat record's times have other names on macOS.
const timespec& modified(const struct stat& status) {
#ifdef __APPLE__
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

const timespec& changed(const struct stat& status) {
#ifdef __APPLE__
  return status.st_ctimespec;
#else
  return status.st_ctim;
#endif
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::string fileSha256(const fs::path& file) {
  const OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  SHA256Hasher hasher;
  std::vector<char> block(kHashBlock);
  while (true) {
    const ssize_t count = ::read(fd.get(), block.data(), block.size());
    // A signal can interrupt read before any byte arrives; that calls for another try and is no
    // failure of the file.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    if (count == 0) break;
    hasher.update(block.data(), static_cast<std::size_t>(count));
  }
  return hasher.finalize();
}

// Scans at once, so an unreadable folder fails here and ignoredNames() has its list before the
// first lookup.
PackageCatalog::PackageCatalog(fs::path folder) : folder_(std::move(folder)) {
  std::lock_guard lock(mutex_);
  refreshLocked();
}

// Needs mutex_ held. Both lists are built aside and put in place at the end, so a scan that throws
// leaves the previous ones as they were.
void PackageCatalog::refreshLocked() {
  std::error_code error;
  fs::directory_iterator listing(folder_, error);
  if (error) {
    throw std::runtime_error("cannot read the package folder " + folder_.string() + ": " +
                             error.message());
  }
  std::map<std::string, Entry> seen;
  std::vector<std::string> ignored;
  for (const fs::directory_entry& item : listing) {
    const std::string name = item.path().filename().string();
    const auto parsed = parsePackageFileName(name);
    struct stat status {};
    // A file that vanished since the listing is simply not offered.
    if (::stat(item.path().c_str(), &status) != 0) continue;
    // A directory with a well-formed package name ends up here too. stat follows symbolic links,
    // so a link to a regular file counts as a file.
    if (!parsed || !S_ISREG(status.st_mode)) {
      ignored.push_back(name);
      continue;
    }
    // The stamp is taken before the hash. If the file is written to while it is hashed, its stamp
    // differs at the next scan and it is hashed again; a stamp taken afterwards could keep a stale
    // digest.
    const Stamp stamp{static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size), nanoseconds(modified(status)),
                      nanoseconds(changed(status))};
    const auto known = entries_.find(name);
    if (known != entries_.end() && known->second.stamp == stamp) {
      seen.emplace(name, known->second);
      continue;
    }
    try {
      PackageFile package{*parsed, item.path(), stamp.size, fileSha256(item.path())};
      seen.emplace(name, Entry{std::move(package), stamp});
    } catch (const std::system_error&) {
      continue;  // unreadable: not offered
    }
  }
  entries_ = std::move(seen);
  ignored_ = std::move(ignored);
}

std::optional<PackageFile> PackageCatalog::current(HostArch arch) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  const PackageFile* best = nullptr;
  for (const auto& [name, entry] : entries_) {
    if (!entry.package.file.serves(arch)) continue;
    if (!best || preferred(entry.package.file, best->file)) best = &entry.package;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<PackageFile> PackageCatalog::find(const std::string& name) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  return found->second.package;
}

std::vector<PackageFile> PackageCatalog::all() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  std::vector<PackageFile> packages;
  for (const auto& [name, entry] : entries_) packages.push_back(entry.package);
  return packages;
}

// Does not rescan: these are the names the latest scan passed over.
std::vector<std::string> PackageCatalog::ignoredNames() {
  std::lock_guard lock(mutex_);
  return ignored_;
}

}  // namespace velmora::devservice
