/*
 * Swaps two paths with the platform's own rename call, chosen at compile time, and sorts the
 * outcome into done, not supported or failed.
 */
#include "platform/PathExchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace velmora {
namespace {

bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second) {
#if defined(__APPLE__)
  const int rc = ::renamex_np(first.c_str(), second.c_str(), RENAME_SWAP);
#elif defined(RENAME_EXCHANGE)
  const int rc = ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
#else
  // Takes the same route as a kernel without the call: unsupported() accepts ENOSYS, so the caller
  // gets false, not an exception.
  errno = ENOSYS;
  const int rc = -1;
#endif
  if (rc == 0) return true;
  if (unsupported(errno)) return false;
  throw std::filesystem::filesystem_error("cannot swap", first, second,
                                          std::error_code(errno, std::generic_category()));
}

}  // namespace velmora
