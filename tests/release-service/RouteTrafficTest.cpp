// What a route's connections share: its throttle, and the counts of what it served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RateBudget.h"
#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/TempDir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using devservice::RateBudget;

constexpr std::size_t kSize = 300'000;
const std::string kName = "Velmora-2.0.33-x64.tar.xz";
const std::string kPath = "/packages/" + kName;

// Reservations return at once, so this needs no waiting: what two senders take together is
// paid for once, in order, whoever takes it.
TEST(RouteRateBudget, ParallelSendersQueueBehindOneAnother) {
  RateBudget budget(1'000'000);
  constexpr int kChunks = 50;
  constexpr std::int64_t kChunk = 10'000;  // 10 ms each at 1 MB/s
  const auto started = Clock::now();
  auto sender = [&] {
    std::vector<Clock::time_point> dues;
    for (int i = 0; i < kChunks; ++i) dues.push_back(budget.reserve(kChunk));
    return dues;
  };
  auto first = std::async(std::launch::async, sender);
  auto second = std::async(std::launch::async, sender);
  std::vector<Clock::time_point> dues = first.get();
  const std::vector<Clock::time_point> others = second.get();
  const auto elapsed = Clock::now() - started;
  dues.insert(dues.end(), others.begin(), others.end());
  std::sort(dues.begin(), dues.end());

  // 1 MB at 1 MB/s: one second from the start, less the little an idle route may save up.
  EXPECT_GE(dues.back() - started, 990ms);
  EXPECT_LE(dues.back() - started, 1000ms + elapsed);
  for (std::size_t i = 1; i < dues.size(); ++i) {
    EXPECT_EQ(dues[i] - dues[i - 1], 10ms) << "chunk " << i;
  }
}

// Reserved back to back, the chunks before the fall are paid at the first rate, those after it
// at the later one, and the chunk across it in part at each.
TEST(RouteRateBudget, AThrottleThatFallsPaysAtTheLaterRateFromTheFallOn) {
  RateBudget budget(1'000'000, devservice::RateFall{100ms, 100'000});
  EXPECT_EQ(budget.rate(), 100'000) << "chunks are paced by the slowest rate";
  const auto first = budget.reserve(10'000);  // 10 ms
  std::vector<Clock::time_point> dues{first};
  for (int i = 0; i < 12; ++i) dues.push_back(budget.reserve(10'000));
  for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(dues[i] - dues[i - 1], 10ms) << "chunk " << i;
  // The fall comes 100 ms after the first chunk began, where the tenth ends.
  for (std::size_t i = 10; i < dues.size(); ++i) EXPECT_EQ(dues[i] - dues[i - 1], 100ms) << "chunk " << i;

  RateBudget straddled(1'000'000, devservice::RateFall{150ms, 100'000});
  const auto start = straddled.reserve(100'000);  // 100 ms
  // 50 ms at the first rate (50 kB), then the other 50 kB at the later one: 500 ms.
  EXPECT_EQ(straddled.reserve(100'000) - start, 550ms);
}

TEST(RouteRateBudget, AnIdleRouteSavesUpOnlyALittle) {
  RateBudget budget(1'000'000);
  budget.reserve(1000);
  std::this_thread::sleep_for(100ms);
  const auto asked = Clock::now();
  // 100 ms idle do not pay for 50 ms of bytes now.
  EXPECT_GE(budget.reserve(50'000) - asked, 40ms);
}

class RouteSharing : public ::testing::Test {
 protected:
  RouteSharing() {
    writePattern(dir_ / kName, kSize, 5);
    file_ = fileBytes(dir_ / kName);
  }
  TempDir dir_;
  std::string file_;
};

// Per connection, each of two downloads would take 0.3 s; sharing 1 MB/s they take 0.6 s,
// side by side rather than one after the other.
TEST_F(RouteSharing, ParallelDownloadsShareTheRoutesThrottle) {
  ServiceUnderTest service(dir_.path(), {"--throttle", "1=1M"});
  const auto started = Clock::now();
  auto download = [&](const std::string& range) {
    const RawReply reply =
        exchange(service.routePort(1), {"GET", kPath, "Range: " + range + "\r\n"});
    return std::make_pair(reply, Clock::now() - started);
  };
  auto first = std::async(std::launch::async, download, "bytes=0-");
  auto second = std::async(std::launch::async, download, "bytes=0-299999");
  const auto [one, oneTook] = first.get();
  const auto [two, twoTook] = second.get();
  EXPECT_EQ(one.body, file_);
  EXPECT_EQ(two.body, file_);
  EXPECT_GE(oneTook, 500ms);
  EXPECT_GE(twoTook, 500ms);
  EXPECT_LE(std::max(oneTook, twoTook), 3s) << "far below the route's rate";
}

// Each GET of the package, in order, with the span it asked for and what its body sent: a cut
// answer counts what left before the cut; HEAD and answers without the package are not listed.
TEST_F(RouteSharing, RequestsListEachPackageAnswerWithItsRangeAndBytes) {
  ServiceUnderTest service(dir_.path(), {"--routes", "2", "--fault", "route=2,method=GET,truncate=1000"});
  auto ask = [&](int route, const std::string& method, const std::string& target, const std::string& range = "") {
    const std::string header = range.empty() ? "" : "Range: " + range + "\r\n";
    return exchange(service.routePort(route), {method, target, header});
  };
  EXPECT_EQ(ask(1, "GET", kPath, "bytes=100-199").body.size(), 100u);
  EXPECT_EQ(ask(1, "HEAD", kPath).status, 200);
  EXPECT_EQ(ask(1, "GET", "/packages/none").status, 404);
  EXPECT_EQ(ask(2, "GET", kPath).body.size(), 1000u);
  EXPECT_EQ(ask(1, "GET", kPath, "bytes=299000-").body.size(), 1000u);
  const RawReply requests = exchange(service.servicePort(), {"GET", "/requests"});
  EXPECT_EQ(requests.status, 200);
  EXPECT_EQ(requests.body,
            "route 1 range 100-199 bytes 100\n"
            "route 2 range - bytes 1000\n"
            "route 1 range 299000- bytes 1000\n");
}

// The counts come over HTTP from the service's port, even while the release endpoint hangs.
TEST_F(RouteSharing, StatsCountRequestsAndPackageBytesByRouteAndKind) {
  ServiceUnderTest service(dir_.path(), {"--routes", "3", "--fault", "service,hang", "--fault",
                                         "route=2,method=GET,truncate=1000", "--fault",
                                         "route=3,status=503"});
  auto ask = [&](int route, const std::string& method, const std::string& target,
                 const std::string& range = "") {
    const std::string header = range.empty() ? "" : "Range: " + range + "\r\n";
    return exchange(service.routePort(route), {method, target, header});
  };
  EXPECT_EQ(ask(1, "GET", kPath).body.size(), kSize);
  EXPECT_EQ(ask(1, "GET", kPath, "bytes=0-99").body.size(), 100u);
  EXPECT_EQ(ask(1, "GET", kPath, "bytes=300000-").status, 416);
  EXPECT_EQ(ask(1, "HEAD", kPath).status, 200);
  EXPECT_EQ(ask(1, "GET", "/packages/none").status, 404);
  EXPECT_EQ(ask(2, "GET", kPath).body.size(), 1000u);
  EXPECT_EQ(ask(2, "GET", kPath, "bytes=1000-").body.size(), 1000u);
  EXPECT_EQ(ask(3, "GET", kPath).status, 503);

  const RawReply stats = exchange(service.servicePort(), {"GET", "/stats"});
  EXPECT_EQ(stats.status, 200);
  EXPECT_EQ(stats.body,
            "route 1 get requests 2 bytes 300000\n"
            "route 1 get-range requests 2 bytes 100\n"
            "route 1 head requests 1 bytes 0\n"
            "route 2 get requests 1 bytes 1000\n"
            "route 2 get-range requests 1 bytes 1000\n"
            "route 2 head requests 0 bytes 0\n"
            "route 3 get requests 1 bytes 0\n"
            "route 3 get-range requests 0 bytes 0\n"
            "route 3 head requests 0 bytes 0\n"
            "route 1 total requests 5 bytes 300100\n"
            "route 2 total requests 2 bytes 2000\n"
            "route 3 total requests 1 bytes 0\n"
            "route 1 connections 5\n"
            "route 2 connections 2\n"
            "route 3 connections 1\n"
            "total requests 8 bytes 302100\n");
}

}  // namespace
}  // namespace velmora::testing
