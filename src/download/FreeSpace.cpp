#include "download/FreeSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "download/DownloadError.h"

namespace velmora {

namespace {
constexpr std::int64_t kSpaceFactor = 3;
}

std::optional<std::int64_t> availableCapacity(const std::filesystem::path& dir) {
  struct statvfs volume {};
  if (::statvfs(dir.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "statvfs " + dir.string());
  }
  return static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
}

std::int64_t spaceNeededFor(std::int64_t size) {
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  return size > kLargest / kSpaceFactor ? kLargest : size * kSpaceFactor;
}

void checkFreeSpace(std::int64_t needed, const std::filesystem::path& dir,
                    const VolumeCapacityQuery& query) {
  const std::optional<std::int64_t> free = query(dir);
  if (!free) return;
  const std::int64_t required = spaceNeededFor(needed);
  if (*free < required) throw DownloadError::diskFull(required, *free);
}

}  // namespace velmora
