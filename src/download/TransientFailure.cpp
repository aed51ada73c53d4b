/*
 * Decides whether an HTTP status is worth asking again and how long to wait before doing so; a
 * Retry-After that parses wins over the backoff.
 */
#include "download/TransientFailure.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

namespace velmora::TransientFailure {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{400};

std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view text) {
  long long seconds = 0;
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "120" gives 120 s, while "120s" and "-5" go on to the date
  // form. Capping at 3600 before multiplying rules out overflow.
  if (error == std::errc() && next == text.data() + text.size() && seconds >= 0) {
    return std::chrono::milliseconds(std::min<long long>(seconds, 3600) * 1000);
  }
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  std::tm when{};
  const std::string copy(text);
  if (!strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when)) return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  const std::time_t at = timegm(&when);
  const std::time_t now = std::time(nullptr);
  // A date already past means no wait.
  return std::chrono::milliseconds(at > now ? std::min<long long>(at - now, 3600) * 1000 : 0);
}

}  // namespace

bool isTransientStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::chrono::milliseconds delayBefore(int retry, std::optional<std::string_view> retryAfter) {
  if (retryAfter) {
    if (const auto asked = parseRetryAfter(*retryAfter)) return std::min(*asked, kRetryAfterCap);
  }
  // Retry 1 waits 400 ms, retry 2 waits 800 ms; the clamp keeps the shift within 0 to 4, so 6400
  // ms is the longest.
  return kFirstBackoff * (1 << std::clamp(retry - 1, 0, 4));
}

}  // namespace velmora::TransientFailure
