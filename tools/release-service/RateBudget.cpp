#include "RateBudget.h"

#include <algorithm>

namespace velmora::devservice {
namespace {

// A sender that wakes a little late (poll waits in whole milliseconds) keeps its place, so
// the rate is met; an idle route saves up no more than this much time's worth of bytes.
constexpr std::chrono::milliseconds kSlack{5};

std::chrono::nanoseconds costOf(std::int64_t bytes, std::int64_t rate) {
  return std::chrono::nanoseconds(bytes * 1'000'000'000 / rate);
}

}  // namespace

RateBudget::RateBudget(std::int64_t bytesPerSecond, std::optional<RateFall> fall)
    : rate_(std::max<std::int64_t>(bytesPerSecond, 1)), fall_(fall) {}

std::int64_t RateBudget::rate() const {
  return fall_ ? std::max<std::int64_t>(std::min(rate_, fall_->rate), 1) : rate_;
}

RateBudget::Clock::time_point RateBudget::reserve(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  const auto start = std::max(next_, Clock::now() - kSlack);
  if (fall_ && !fallsAt_) fallsAt_ = start + fall_->after;
  if (!fall_ || start + costOf(bytes, rate_) <= *fallsAt_) {
    next_ = start + costOf(bytes, rate_);
    return next_;
  }
  const std::int64_t later = std::max<std::int64_t>(fall_->rate, 1);
  if (start >= *fallsAt_) {
    next_ = start + costOf(bytes, later);
    return next_;
  }
  // Across the fall: what fits before it at the first rate, the rest at the later one.
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(*fallsAt_ - start);
  const std::int64_t early = before.count() * rate_ / 1'000'000'000;
  next_ = *fallsAt_ + costOf(bytes - early, later);
  return next_;
}

}  // namespace velmora::devservice
