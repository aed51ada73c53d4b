#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "platform/StopToken.h"
#include "probe/LateAnswers.h"

namespace velmora::MirrorProbe {

// What the pipeline and the self-test allow each probe.
inline constexpr double kStandardTimeoutSeconds = 6.0;
// How long the pipeline still waits, after the first acceptable answer, for a clearly faster
// route: a route that hangs or answers late never holds the download back longer than this.
inline constexpr std::chrono::milliseconds kStartGrace{200};
// Probes in flight at once; up to this many routes cost one timeout together.
inline constexpr std::size_t kMaxConcurrentProbes = 8;

struct Result {
  std::vector<Mirror> mirrors;  // answering routes fastest first, then the silent ones
  std::optional<Mirror> winner;
  std::string note;
  std::optional<std::int64_t> fastestMillis;
  // How many routes at the front of `mirrors` answered (by the start, with a grace).
  std::size_t answered = 0;

  bool operator==(const Result&) const = default;
};

// Sends a HEAD request to every route, up to kMaxConcurrentProbes at once, and waits for all
// of them; a final status of 200-399 counts as an answer. Fewer than two routes send nothing.
// A route that does not answer is no failure; only what goes wrong on a probe's own thread (out
// of memory, a proxy that refused every login: http::ProxyAuthRequired) is thrown, here on the
// caller's. A stop request aborts every probe and gives the
// result in which no route answered.
//
// With a `grace`, it waits only until `grace` after the first acceptable answer (or until all
// have ended): the probes still running then are aborted, and their routes follow the answering
// ones as silent routes, in the given order, after those that failed.
Result order(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop = {},
             std::optional<std::chrono::milliseconds> grace = std::nullopt);

struct EarlyStart {
  Result result;
  // The probes still running at the start, when there are any and some route answered.
  std::unique_ptr<LateAnswers> late;
};

// order() with a grace, for a download that starts at once: the probes still running when the
// grace has run out go on (up to the time limit), so that a route answering late can still move
// ahead of the silent ones among the routes not yet tried (LateAnswers::reorder). The result is
// what was known at the start.
EarlyStart orderEarly(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop,
                      std::chrono::milliseconds grace);

// An answer time in whole milliseconds, truncated toward zero.
std::int64_t millisFromSeconds(double seconds);

}  // namespace velmora::MirrorProbe
