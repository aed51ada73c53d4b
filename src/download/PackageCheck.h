#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// What the release promised about the package file.
struct ExpectedPackage {
  std::optional<std::int64_t> size;    // no size comparison when absent
  std::optional<std::string> sha256;   // no digest comparison when absent
};

// The file's size as the file system reports it; 0 when it cannot be read.
std::int64_t fileSizeOrZero(const std::filesystem::path& file);

// Size first, then the digest (letter case aside), both of the bytes that were hashed: what a
// path holds by now may be another file, or none. Throws DownloadError::sizeMismatch or
// DownloadError::checksumMismatch; the expected digest is reported as it was received.
void verifyPackage(std::int64_t actualSize, const std::string& actualSha256, const ExpectedPackage& expected);

}  // namespace velmora
