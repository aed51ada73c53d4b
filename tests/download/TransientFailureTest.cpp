// The wait before a retry on the same route: what the server's Retry-After asks, never more than
// the cap, and the doubling backoff when the header says nothing usable.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "download/DownloadTestSupport.h"
#include "download/TransientFailure.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using TransientFailure::delayBefore;
using TransientFailure::kRetryAfterCap;
using testing::httpDate;

// The rows below that ask for less than the cap must stay below it.
static_assert(kRetryAfterCap > 2s);

struct Asked {
  std::string header;
  std::chrono::milliseconds wait;
};

TEST(TransientFailure, RetryAfterIsWaitedForButNeverLongerThanTheCap) {
  const std::time_t now = std::time(nullptr);
  const Asked rows[] = {
      {"0", 0ms},
      {"1", 1s},
      {"2", 2s},
      {"4", kRetryAfterCap},
      {"3600", kRetryAfterCap},
      {"86400000", kRetryAfterCap},
      {"9223372036854775807", kRetryAfterCap},
      // A date a day or years ahead asks for far more than the cap.
      {httpDate(now + 24 * 3600), kRetryAfterCap},
      {httpDate(now + 5 * 365 * 24 * 3600), kRetryAfterCap},
      // A date gone by: at once.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0ms},
  };
  for (const Asked& row : rows) {
    for (const int retry : {1, 2}) {
      EXPECT_EQ(delayBefore(retry, row.header), row.wait) << "Retry-After: " << row.header << ", retry " << retry;
    }
  }
}

TEST(TransientFailure, ARetryAfterThatSaysNothingUsableLeavesTheDoublingBackoff) {
  EXPECT_EQ(delayBefore(1, std::nullopt), 400ms);
  EXPECT_EQ(delayBefore(2, std::nullopt), 800ms);
  for (const char* header : {"", "soon", "-5", "-3600", "1.5", "+3", "3 seconds", " 3", "0x10",
                             "Sun, 06 Nov 1994", "06 Nov 2094 08:49:37 GMT"}) {
    for (const int retry : {1, 2}) {
      EXPECT_EQ(delayBefore(retry, header), delayBefore(retry, std::nullopt))
          << "Retry-After: \"" << header << "\", retry " << retry;
    }
  }
  // A number too large to read is not waited for either way.
  EXPECT_LE(delayBefore(1, "99999999999999999999999"), kRetryAfterCap);
}

}  // namespace
}  // namespace velmora
