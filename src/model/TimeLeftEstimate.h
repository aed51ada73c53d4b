#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace velmora {

// The download's time left as the window shows it, from the bytes as they arrive. Plain: the
// caller says when each reading was taken.
//
// Only bytes after the last stall or restart count: a gap of kStall between two readings, or a
// count that went down (the download started over), forgets what came before and hides the
// value until it is known again. The rate is taken over the last kWindow and shown
// once kAtLeast of data is known; a shown value changes at most every kHold, and never goes up
// unless the rate really fell (by a fifth or more since the value was shown).
class TimeLeftEstimate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kStall{3};
  static constexpr std::chrono::seconds kWindow{8};
  static constexpr std::chrono::seconds kAtLeast{2};
  static constexpr std::chrono::seconds kHold{2};

  // A reading: `received` bytes of `total` at `now`.
  void note(Clock::time_point now, std::int64_t received, std::optional<std::int64_t> total);
  // Nothing is known any more (another route, a new run).
  void reset();
  // The seconds to show: whole minutes from a minute and a half on, else steps of five
  // seconds, always rounded up; nothing while unknown.
  const std::optional<int>& shown() const { return shown_; }
  bool hasReadings() const { return !samples_.empty(); }

  // The rounding alone, for `seconds` of raw estimate.
  static int rounded(double seconds);

 private:
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
  std::optional<int> shown_;
  Clock::time_point shownAt_{};
  double rateWhenShown_ = 0.0;
};

}  // namespace velmora
