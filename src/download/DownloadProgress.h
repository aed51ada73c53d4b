#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// One progress report of a download.
struct DownloadProgress {
  std::int64_t received = 0;          // bytes written to the file so far
  std::optional<std::int64_t> total;  // expected size, when the caller or the server gave one
  double bytesPerSecond = 0;          // smoothed; 0 before the first measurement

  bool operator==(const DownloadProgress&) const = default;
};

}  // namespace velmora
