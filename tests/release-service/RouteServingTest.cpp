/*
 * Checks what a route answers when no --fault is set, by starting a service on a temporary folder
 * with a package and talking to it through exchange. Covered are HEAD and GET, ranges, refused
 * paths, and the time taken under throttling and latency. The RouteServing fixture owns the folder
 * and supplies the expected bytes; RangeRequests adds a table of ranges to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/TempDir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 300'000;
const std::string kName = "Velmora-2.0.33-x64.tar.xz";
const std::string kPath = "/packages/" + kName;

class RouteServing : public ::testing::Test {
 protected:
  RouteServing() { writePattern(dir_ / kName, kSize, 42); }
  std::string bytes() const { return fileBytes(dir_ / kName); }
  TempDir dir_;
};

TEST_F(RouteServing, HeadGivesTheLengthAndNoBody) {
  ServiceUnderTest service(dir_.path());
  const RawReply reply = exchange(service.routePort(1), {"HEAD", kPath});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.ending, Ending::closed);

  const RawReply whole = exchange(service.routePort(1), {"GET", kPath});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes());
}

// first and length matter only for 206 rows, the ones whose Content-Length and body are compared.
struct RangeCase {
  std::string range;
  int status;
  std::optional<std::string> contentRange;  // nothing: not looked at
  std::size_t first = 0;
  std::size_t length = 0;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.range; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base.
class RangeRequests : public RouteServing, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeRequests, AnswerWithTheSpanOr416) {
  const RangeCase& c = GetParam();
  ServiceUnderTest service(dir_.path());
  // HEAD must give the same status and checked headers as GET, with an empty body.
  for (const char* method : {"GET", "HEAD"}) {
    const RawReply reply =
        exchange(service.routePort(1), {method, kPath, "Range: " + c.range + "\r\n"});
    EXPECT_EQ(reply.status, c.status) << method << " " << c.range;
    if (c.contentRange) {
      EXPECT_EQ(reply.header("Content-Range"), *c.contentRange) << method << " " << c.range;
    }
    if (c.status != 206) continue;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length)) << method;
    EXPECT_EQ(reply.body, std::string(method) == "GET" ? bytes().substr(c.first, c.length) : "");
  }
}

// A last byte past the end is clamped: 299999-400000 yields the single byte 299999. A suffix
// counts from the end, 300000 - 1000 = 299000. Two spans in one header are refused with 416.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeRequests,
    ::testing::Values(
        RangeCase{"bytes=0-99", 206, "bytes 0-99/300000", 0, 100},
        RangeCase{"bytes=123456-", 206, "bytes 123456-299999/300000", 123456, 300000 - 123456},
        RangeCase{"bytes=-1000", 206, "bytes 299000-299999/300000", 299000, 1000},
        RangeCase{"bytes=299999-400000", 206, "bytes 299999-299999/300000", 299999, 1},
        RangeCase{"bytes=300000-", 416, "bytes */300000"},
        RangeCase{"bytes=20-10", 416, std::nullopt},  // refused by the HTTP layer itself
        RangeCase{"bytes=0-1,4-5", 416, "bytes */300000"}));

TEST_F(RouteServing, OnlyPackageFilesOfTheFolderAreServed) {
  // This file does exist in the folder, so its 404 comes from the name and not from absence.
  writePattern(dir_ / "notes.txt", 10, 1);
  ServiceUnderTest service(dir_.path());
  // exchange sends a target as given, so the dot segments reach the service unresolved.
  for (const std::string& target : std::vector<std::string>{
           "/packages/notes.txt", "/packages/../notes.txt", "/packages/%2e%2e/notes.txt",
           "/packages/Velmora-9.9-x64.tar.xz", "/" + kName, "/packages/", "/"}) {
    const RawReply reply = exchange(service.routePort(1), {"GET", target});
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "no such package\n") << target;
  }
}

TEST_F(RouteServing, ThrottleAndLatencySlowOnlyTheirRoute) {
  // 300 kB at 1 MB/s: at least 0.3 s; route 2 waits 400 ms before every answer.
  ServiceUnderTest service(dir_.path(),
                           {"--routes", "2", "--throttle", "1=1M", "--latency", "2=400"});
  // Only lower bounds are checked, so delays on a busy machine do not trip them; 290 ms leaves 10
  // ms of slack under the computed 0.3 s.
  const auto started = Clock::now();
  const RawReply slow = exchange(service.routePort(1), {"GET", kPath});
  const auto slowTook = Clock::now() - started;
  EXPECT_EQ(slow.body, bytes());
  EXPECT_GE(slowTook, 290ms);

  const auto asked = Clock::now();
  // HEAD carries no body, so the time measured is mainly the wait before the answer.
  const RawReply head = exchange(service.routePort(2), {"HEAD", kPath});
  EXPECT_EQ(head.status, 200);
  EXPECT_GE(Clock::now() - asked, 400ms);
}

}  // namespace
}  // namespace velmora::testing
