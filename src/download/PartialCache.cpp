/*
 * Keeps an unfinished package in the user's cache folder so that a later run can continue it. Each
 * partial has its own holder folder, named after the package's digest and size, with the download
 * file inside. prepare() clears out other and outdated holders before returning a writable path,
 * and forget() deletes a holder by the same name. Failures yield nothing instead of an error.
 */
#include "download/PartialCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/AsciiText.h"

namespace velmora::PartialCache {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrefix = "partial-";

// Only 64 hex digits and a positive size are accepted, so the text cannot bring a path separator
// into the name. Lowercasing gives one digest one folder.
std::optional<fs::path> holderName(const std::string& sha256, std::int64_t size) {
  const std::string digest = asciiLowercased(sha256);
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos || size <= 0) {
    return std::nullopt;
  }
  return fs::path(kPrefix + digest + "-" + std::to_string(size));
}

// False for an unset, empty or relative value.
bool isAbsolute(const char* value) { return value && value[0] == '/'; }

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

std::optional<fs::path> prepare(const std::string& sha256, std::int64_t size, const fs::path& fileName) {
  const auto dir = folder();
  const auto name = holderName(sha256, size);
  // A file name with a folder part could point outside the holder.
  if (!dir || !name || fileName.empty() || fileName.has_parent_path()) return std::nullopt;
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return std::nullopt;
  ::chmod(dir->c_str(), 0700);
  const auto now = fs::file_time_type::clock::now();
  // One partial at most, and none older than kMaxAge.
  for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    // Entries without the prefix are not partials and stay.
    if (entry.rfind(kPrefix, 0) != 0) continue;
    std::error_code ignored;
    const fs::path kept = it->path() / fileName;
    // Appending to a file does not update its folder's time, so the file's own time is preferred.
    const auto touched = fs::last_write_time(fs::exists(kept, ignored) ? kept : it->path(), ignored);
    // An entry whose time cannot be read goes too.
    if (entry != name->string() || ignored || now - touched > kMaxAge) fs::remove_all(it->path(), ignored);
  }
  const fs::path holder = *dir / *name;
  fs::create_directory(holder, error);
  if (error) return std::nullopt;
  ::chmod(holder.c_str(), 0700);
  for (fs::directory_iterator it(holder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->path().filename() != fileName) fs::remove_all(it->path(), ignored);
  }
  // Opened below without truncation: a kept partial retains its bytes, and a missing one is
  // created empty.
  const fs::path file = holder / fileName;
  // Only a folder this process can write in keeps a partial.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  // Asks the open descriptor, so the answer concerns the very file that was opened.
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
  ::close(fd);
  if (!regular) return std::nullopt;
  return file;
}

void forget(const std::string& sha256, std::int64_t size) {
  const auto dir = folder();
  const auto name = holderName(sha256, size);
  if (!dir || !name) return;
  std::error_code ignored;
  fs::remove_all(*dir / *name, ignored);
}

}  // namespace velmora::PartialCache
