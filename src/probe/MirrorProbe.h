#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "platform/StopToken.h"

namespace velmora::MirrorProbe {

// What the pipeline and the self-test allow each probe.
inline constexpr double kStandardTimeoutSeconds = 6.0;
// Probes in flight at once; up to this many routes cost one timeout together.
inline constexpr std::size_t kMaxConcurrentProbes = 8;

struct Result {
  std::vector<Mirror> mirrors;  // answering routes fastest first, then the silent ones
  std::optional<Mirror> winner;
  std::string note;
  std::optional<std::int64_t> fastestMillis;

  bool operator==(const Result&) const = default;
};

// Sends a HEAD request to every route, up to kMaxConcurrentProbes at once, and waits for all
// of them; a final status of 200-399 counts as an answer. Fewer than two routes send nothing. Never fails. A stop
// request aborts every probe and gives the result in which no route answered.
Result order(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop = {});

// An answer time in whole milliseconds, truncated toward zero.
std::int64_t millisFromSeconds(double seconds);

}  // namespace velmora::MirrorProbe
