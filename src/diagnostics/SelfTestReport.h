#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadProgress.h"

// Pieces of the self-test's report that carry rules of their own.
namespace velmora::SelfTest {

// Lets one progress line through every two seconds, across all downloaders of a run.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;
  bool shouldPrint(Clock::time_point now = Clock::now());

 private:
  std::mutex lock_;
  std::optional<Clock::time_point> last_;  // none yet: the first report prints at once
};

// "  42.7% 36.2 MB 2.0 MB/s"
std::string progressLine(const DownloadProgress& progress);

// ["a", "b \"quoted\""]: each entry quoted, with backslash escapes.
std::string quotedList(const std::vector<std::string>& entries);

// The "--cancel-after" value: the argument after its first occurrence, when that whole
// argument reads as a finite floating-point number in the C locale.
std::optional<double> cancelAfterSeconds(const std::vector<std::string>& arguments);

}  // namespace velmora::SelfTest
