#include "RateBudget.h"

#include <algorithm>

namespace velmora::devservice {
namespace {

// A sender that wakes a little late (poll waits in whole milliseconds) keeps its place, so
// the rate is met; an idle route saves up no more than this much time's worth of bytes.
constexpr std::chrono::milliseconds kSlack{5};

}  // namespace

RateBudget::RateBudget(std::int64_t bytesPerSecond) : rate_(std::max<std::int64_t>(bytesPerSecond, 1)) {}

RateBudget::Clock::time_point RateBudget::reserve(std::int64_t bytes) {
  const auto cost = std::chrono::nanoseconds(bytes * 1'000'000'000 / rate_);
  std::lock_guard lock(mutex_);
  const auto start = std::max(next_, Clock::now() - kSlack);
  next_ = start + cost;
  return next_;
}

}  // namespace velmora::devservice
