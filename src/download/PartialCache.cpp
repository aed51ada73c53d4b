#include "download/PartialCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

#include "download/FreeSpace.h"
#include "platform/AsciiText.h"
#include "platform/FolderEntries.h"
#include "platform/FolderLock.h"
#include "platform/TreeRemoval.h"

namespace velmora {
namespace fs = std::filesystem;

KeptPartial::KeptPartial(OwnedDescriptor cache, OwnedDescriptor holder, std::string holderName, KeptFile file)
    : cache_(std::move(cache)), holder_(std::move(holder)), holderName_(std::move(holderName)), file_(std::move(file)) {}

void KeptPartial::forget() {
  if (cache_.get() < 0) return;
  removeTreeAt(cache_.get(), holderName_, file_.path.parent_path());
}

namespace PartialCache {
namespace {

constexpr const char* kPrefix = "partial-";
constexpr mode_t kPrivate = 0700;

std::optional<std::string> holderName(const std::string& sha256, std::int64_t size) {
  const std::string digest = asciiLowercased(sha256);
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos || size <= 0) {
    return std::nullopt;
  }
  return kPrefix + digest + "-" + std::to_string(size);
}

// False for an unset, empty or relative value.
bool isAbsolute(const char* value) { return value && value[0] == '/'; }

// The folder `name` in `parent`, made when missing: only a real folder of this account's is
// taken, and it is made private. Whatever else stands there is removed first when `clearPlanted`
// (the parent is our own), and refused otherwise.
OwnedDescriptor ownFolder(int parent, const std::string& name, const fs::path& shown, bool clearPlanted) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::mkdirat(parent, name.c_str(), kPrivate) != 0 && errno != EEXIST) return {};
    OwnedDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.get() >= 0 && ::fstat(folder.get(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      if ((info.st_mode & 07777) != kPrivate && ::fchmod(folder.get(), kPrivate) != 0) return {};
      return folder;
    }
    if (!clearPlanted || attempt > 0) return {};
    if (!removeTreeAt(parent, name, shown).complete()) return {};
  }
  return {};
}

// The file `name` in our own `folder`: a regular file of this account's with this one name,
// made when missing; anything else in its place is removed, never opened for what it is.
OwnedDescriptor ownFile(int folder, const std::string& name, const fs::path& shown) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without waiting: a FIFO in the file's place must not hold the run in open().
    OwnedDescriptor file(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat info {};
    if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        info.st_uid == ::geteuid()) {
      const int flags = ::fcntl(file.get(), F_GETFL);
      if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
      if ((info.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return {};
      return file;
    }
    file.reset();
    if (attempt > 0 || !removeTreeAt(folder, name, shown).complete()) return {};
  }
  return {};
}

// One partial at most: every other one goes, unless another run holds it right now.
void sweepOthers(int cache, const std::string& ours, const fs::path& shown) {
  for (const std::string& name : folderEntryNames(cache)) {
    if (name.rfind(kPrefix, 0) != 0 || name == ours) continue;
    const OwnedDescriptor other(::openat(cache, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (other.get() >= 0 && !lockFolderNow(other.get())) continue;
    removeTreeAt(cache, name, shown / name);
  }
}

// Whether the volume of `folder` can take the rest of a package of `size` bytes, of which the
// file open as `file` holds some; a volume that gives no figure is taken at its word.
bool roomForTheRest(const fs::path& folder, int file, std::int64_t size) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return false;
  try {
    const std::optional<std::int64_t> free = availableCapacity(folder);
    return !free || *free >= size - std::min<std::int64_t>(info.st_size, size);
  } catch (const std::system_error&) {
    return true;
  }
}

bool olderThanMaxAge(int file) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return false;
  return std::time(nullptr) - info.st_mtime > std::chrono::duration_cast<std::chrono::seconds>(kMaxAge).count();
}

}  // namespace

std::optional<fs::path> folder() {
  const char* off = std::getenv("VELMORA_PARTIAL_CACHE");
  if (off && std::string(off) == "0") return std::nullopt;
  const char* home = std::getenv("HOME");
#ifdef __APPLE__
  if (!isAbsolute(home)) return std::nullopt;
  return fs::path(home) / "Library" / "Caches" / kBundleId;
#else
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (isAbsolute(xdg)) return fs::path(xdg) / kBundleId;
  if (!isAbsolute(home)) return std::nullopt;
  return fs::path(home) / ".cache" / kBundleId;
#endif
}

std::optional<KeptPartial> prepare(const std::string& sha256, std::int64_t size, const fs::path& name) {
  const auto dir = folder();
  const auto holderEntry = holderName(sha256, size);
  const std::string fileName = name.string();
  if (!dir || !holderEntry || fileName.empty() || fileName == "." || fileName == ".." || name.has_parent_path()) {
    return std::nullopt;
  }
  // The user's cache folder is the user's to choose; from the installer's own folder on,
  // nothing is taken on trust.
  std::error_code error;
  fs::create_directories(dir->parent_path(), error);
  const OwnedDescriptor userCache(::open(dir->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (userCache.get() < 0) return std::nullopt;
  OwnedDescriptor cache = ownFolder(userCache.get(), dir->filename().string(), *dir, false);
  if (cache.get() < 0) return std::nullopt;
  sweepOthers(cache.get(), *holderEntry, *dir);

  const fs::path holderPath = *dir / *holderEntry;
  OwnedDescriptor holder = ownFolder(cache.get(), *holderEntry, holderPath, true);
  // Another run is putting this package together: this one works without the cache.
  if (holder.get() < 0 || !lockFolderNow(holder.get())) return std::nullopt;
  for (const std::string& entry : folderEntryNames(holder.get())) {
    if (entry != fileName) removeTreeAt(holder.get(), entry, holderPath / entry);
  }
  OwnedDescriptor file = ownFile(holder.get(), fileName, holderPath / fileName);
  if (file.get() < 0) return std::nullopt;
  if (olderThanMaxAge(file.get()) && ::ftruncate(file.get(), 0) != 0) return std::nullopt;
  if (!roomForTheRest(holderPath, file.get(), size)) {
    // A cache too small for the package gives way to the work folder, and frees what it held.
    file.reset();
    removeTreeAt(cache.get(), *holderEntry, holderPath);
    return std::nullopt;
  }
  return KeptPartial(std::move(cache), std::move(holder), *holderEntry, KeptFile{holderPath / fileName, std::move(file)});
}

}  // namespace PartialCache
}  // namespace velmora
