/*
 * Weighs a package's threefold size against the bytes free on its volume; the query is a
 * parameter, so a caller can supply the figure.
 */
#include "download/FreeSpace.h"

#include <limits>

#include "download/DownloadError.h"
#include "platform/VolumeSpace.h"

namespace velmora {

namespace {
constexpr std::int64_t kSpaceFactor = 3;
}

std::optional<std::int64_t> availableCapacity(const std::filesystem::path& dir) {
  return bytesAvailableToUser(dir);
}

std::int64_t spaceNeededFor(std::int64_t size) {
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  // Dividing the limit avoids the overflow that multiplying first could cause.
  return size > kLargest / kSpaceFactor ? kLargest : size * kSpaceFactor;
}

void checkFreeSpace(std::int64_t needed, const std::filesystem::path& dir,
                    const VolumeCapacityQuery& query) {
  const std::optional<std::int64_t> free = query(dir);
  if (!free) return;
  const std::int64_t required = spaceNeededFor(needed);
  // Exactly enough passes: 100 bytes require 300, and 300 free will do.
  if (*free < required) throw DownloadError::diskFull(required, *free);
}

}  // namespace velmora
