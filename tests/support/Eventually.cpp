/*
 * Waits by polling every 10 milliseconds; the condition is tested before the clock, so it runs at
 * least once whatever the limit.
 */
#include "support/Eventually.h"

#include <thread>

namespace velmora::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::testing
