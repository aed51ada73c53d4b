#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::releasesign {

// `text` to FILE when given (written beside it and renamed over it, so no reader ever sees
// half of it), else to standard output. Throws Failure.
void writeOutput(const std::optional<std::filesystem::path>& file, const std::string& text);

// The size and SHA-256 (64 lower-case hex) of a file, as read from it. Throws Failure.
struct FileFacts {
  std::int64_t size = 0;
  std::string sha256;
};
FileFacts factsOf(const std::filesystem::path& file);

}  // namespace velmora::releasesign
