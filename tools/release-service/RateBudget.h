#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora::devservice {

// A route whose link gets worse: from `after` past its first byte on, it sends at `rate`.
struct RateFall {
  std::chrono::milliseconds after{0};
  std::int64_t rate = 0;  // bytes per second
  bool operator==(const RateFall&) const = default;
};

// A route's throttle: one rate shared by every answer the route sends at the same time, so
// parallel connections to the route together get the rate, not each of them. Safe to use from
// several threads.
class RateBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateBudget(std::int64_t bytesPerSecond, std::optional<RateFall> fall = std::nullopt);
  // The slowest rate it ever sends at: what a sender paces its chunks by.
  std::int64_t rate() const;

  // Takes `bytes` from the budget and says when they may leave: later senders queue behind
  // earlier ones. Returns at once; the caller waits.
  Clock::time_point reserve(std::int64_t bytes);

 private:
  const std::int64_t rate_;
  const std::optional<RateFall> fall_;
  std::mutex mutex_;
  Clock::time_point next_{};  // when the budget is free again
  std::optional<Clock::time_point> fallsAt_;  // set by the first reservation
};

}  // namespace velmora::devservice
