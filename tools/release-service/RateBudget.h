#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmora::devservice {

// A route's throttle: one rate shared by every answer the route sends at the same time, so
// parallel connections to the route together get the rate, not each of them. Safe to use from
// several threads.
class RateBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateBudget(std::int64_t bytesPerSecond);
  std::int64_t rate() const { return rate_; }

  // Takes `bytes` from the budget and says when they may leave: later senders queue behind
  // earlier ones. Returns at once; the caller waits.
  Clock::time_point reserve(std::int64_t bytes);

 private:
  const std::int64_t rate_;
  std::mutex mutex_;
  Clock::time_point next_{};  // when the budget is free again
};

}  // namespace velmora::devservice
