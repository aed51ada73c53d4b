/*
 * Asks the operating system for a volume's free block count and block size and multiplies them
 * into bytes. The two system calls differ by platform, but both fill the same pair of numbers. A
 * failed call throws with its errno.
 */
#include "platform/VolumeSpace.h"

#ifdef __APPLE__
#include <sys/mount.h>
#else
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace velmora {

std::int64_t bytesAvailableToUser(const std::filesystem::path& path) {
  unsigned long long blocks = 0;
  unsigned long long blockSize = 0;
#ifdef __APPLE__
  // statvfs counts blocks in 32 bits on macOS and so caps its figure; statfs does not.
  struct statfs volume {};
  if (::statfs(path.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "statfs " + path.string());
  }
  blocks = volume.f_bavail;
  blockSize = volume.f_bsize;
#else
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) {
    throw std::system_error(errno, std::generic_category(), "statvfs " + path.string());
  }
  blocks = volume.f_bavail;
  // statvfs counts its blocks in units of f_frsize; f_bsize is the preferred transfer size and may
  // differ.
  blockSize = volume.f_frsize;
#endif
  constexpr auto kLargest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Dividing first avoids a wrapped product: with 4096-byte blocks, more than 2251799813685247 of
  // them give the maximum.
  if (blockSize != 0 && blocks > kLargest / blockSize) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::min(blocks * blockSize, kLargest));
}

}  // namespace velmora
