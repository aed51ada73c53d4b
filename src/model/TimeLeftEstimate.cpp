#include "model/TimeLeftEstimate.h"

#include <algorithm>
#include <cmath>

namespace velmora {

int TimeLeftEstimate::rounded(double seconds) {
  if (seconds >= 90) return static_cast<int>(std::ceil(seconds / 60.0)) * 60;
  return std::max(5, static_cast<int>(std::ceil(seconds / 5.0)) * 5);
}

void TimeLeftEstimate::reset() {
  samples_.clear();
  shown_.reset();
}

void TimeLeftEstimate::note(Clock::time_point now, std::int64_t received, std::optional<std::int64_t> total) {
  if (!samples_.empty()) {
    const auto& [lastAt, lastReceived] = samples_.back();
    if (received < lastReceived) {
      reset();  // started over: what was shown belongs to the bytes thrown away
    } else if (now - lastAt >= kStall) {
      reset();  // a stall: its seconds say nothing about the speed that follows
    }
  }
  if (!samples_.empty() && samples_.back().second == received) return;  // no new bytes
  samples_.emplace_back(now, received);
  while (samples_.size() > 2 && now - samples_[1].first >= kWindow) samples_.pop_front();

  if (!total || *total <= 0 || samples_.size() < 2) return;
  const auto& [since, from] = samples_.front();
  if (now - since < kAtLeast || received <= from) return;
  const double rate = static_cast<double>(received - from) / std::chrono::duration<double>(now - since).count();
  const int candidate = rounded(static_cast<double>(std::max<std::int64_t>(*total - received, 0)) / rate);
  if (shown_ == candidate) return;
  if (shown_ && now - shownAt_ < kHold) return;
  // A value that goes up only rounds back and forth, unless the link really got slower.
  if (shown_ && candidate > *shown_ && rate > 0.8 * rateWhenShown_) return;
  shown_ = candidate;
  shownAt_ = now;
  rateWhenShown_ = rate;
}

}  // namespace velmora
