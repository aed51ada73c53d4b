/*
 * Measures a package file and checks a download's size and digest, stopping at the first mismatch.
 */
#include "download/PackageCheck.h"

#include <system_error>

#include "download/DownloadError.h"
#include "platform/AsciiText.h"

namespace velmora {

std::int64_t fileSizeOrZero(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // On failure size holds the largest uintmax_t, which the cast would turn into -1.
  return error ? 0 : static_cast<std::int64_t>(size);
}

void verifyPackage(std::int64_t actualSize, const std::string& actualSha256, const ExpectedPackage& expected) {
  // An expected size of 0 is still compared; only an absent one skips this.
  if (expected.size && actualSize != *expected.size) throw DownloadError::sizeMismatch(*expected.size, actualSize);
  if (expected.sha256 && asciiLowercased(*expected.sha256) != asciiLowercased(actualSha256)) {
    throw DownloadError::checksumMismatch(*expected.sha256, actualSha256);
  }
}

}  // namespace velmora
