#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::TransientFailure {

// Retries of one route after a cut connection or a status that says "try again".
inline constexpr int kRetriesPerRoute = 2;
// The longest Retry-After honoured; a server asking for more gets this.
inline constexpr std::chrono::milliseconds kRetryAfterCap{3000};

// 408, 429, 500, 502, 503, 504: the server may answer properly a moment later.
bool isTransientStatus(long status);

// How long to wait before retry number `retry` (1, 2, …): the server's Retry-After (seconds,
// or an HTTP date) when it gave a usable one, capped; otherwise a doubling backoff.
std::chrono::milliseconds delayBefore(int retry, std::optional<std::string_view> retryAfter);

}  // namespace velmora::TransientFailure
