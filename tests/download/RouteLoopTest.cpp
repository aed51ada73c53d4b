// The loop over the routes, seen through its hooks: which route is tried, what a follower of
// each route's file is told, and what ends the loop.
#include <gtest/gtest.h>

#include <future>

#include "DownloadTestSupport.h"
#include "download/DownloadError.h"
#include "download/PackageCheck.h"
#include "download/RouteLoop.h"
#include "download/SHA256Hasher.h"
#include "download/TransientFailure.h"
#include "platform/StopToken.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records everything the loop says.
struct Witness {
  std::vector<std::string> events;  // "begin 1", "follow 1", "finished 1 SIZE", ...
  RouteLoop::Hooks hooks() {
    RouteLoop::Hooks hooks;
    hooks.beginRoute = [this](std::size_t number, const Mirror&) {
      events.push_back("begin " + std::to_string(number));
      return std::make_shared<Downloader>(nullptr);
    };
    hooks.routeFailed = [this](std::size_t number, const Mirror&, std::exception_ptr) {
      events.push_back("failed " + std::to_string(number));
    };
    hooks.followRoute = [this](std::size_t number, const fs::path& file) {
      events.push_back("follow " + std::to_string(number) + (fileSizeOrZero(file) > 0 ? " (file not empty)" : ""));
      return RouteLoop::Follower{
          [this, number](std::int64_t size) {
            events.push_back("finished " + std::to_string(number) + " " + std::to_string(size));
          },
          [this, number] { events.push_back("abandoned " + std::to_string(number)); }};
    };
    return hooks;
  }
};

class RouteLoopTest : public ::testing::Test {
 protected:
  testing::LocalHttpServer server;
  testing::TempDir dir;
  std::string body = testing::patternBytes(5000);
  ExpectedPackage expected{static_cast<std::int64_t>(body.size()), [&] {
                             SHA256Hasher hasher;
                             hasher.update(body);
                             return hasher.finalize();
                           }()};
  Witness witness;

  Mirror route(const std::string& path) { return {"r", testing::httpUrl(server.url(path))}; }
  // A route whose connections are refused, as when the network is not there.
  static Mirror refusedRoute() {
    return {"r", testing::httpUrl("http://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/p.tar.xz")};
  }
};

// Route 1 breaks off after 100 bytes, and answers the request for the rest with all of another
// 100-byte file (a 200 whose length is not the package's): the package starts over on that
// answer, is found wrong, and the next route fetches it from the start, for a new follower
// that never sees a byte of route 1.
TEST_F(RouteLoopTest, AWrongAnswerToAResumeIsThrownAwayAndTheNextRouteStartsAfresh) {
  server.route("/a/p.tar.xz", {.body = body.substr(0, 100), .announcedLength = body.size()});
  server.route("/b/p.tar.xz", {.body = body});
  const auto file =
      RouteLoop::download({route("/a/p.tar.xz"), route("/b/p.tar.xz")}, expected, dir.path(), witness.hooks());
  ASSERT_TRUE(file);
  EXPECT_EQ(testing::readFile(file->file), body);
  EXPECT_EQ(witness.events, (std::vector<std::string>{"begin 1", "follow 1", "abandoned 1", "follow 1", "abandoned 1",
                                                      "failed 1", "begin 2", "follow 2", "finished 2 5000"}));
}

TEST_F(RouteLoopTest, WrongBytesOnARouteThatIsNotTheLastAreAFailedRoute) {
  server.route("/a/p.tar.xz", {.body = testing::patternBytes(5000, 7)});
  server.route("/b/p.tar.xz", {.body = body});
  const auto file =
      RouteLoop::download({route("/a/p.tar.xz"), route("/b/p.tar.xz")}, expected, dir.path(), witness.hooks());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sha256, *expected.sha256);
  EXPECT_EQ(witness.events, (std::vector<std::string>{"begin 1", "follow 1", "abandoned 1", "failed 1", "begin 2",
                                                      "follow 2", "finished 2 5000"}));
}

// On the last route the wrong bytes are the caller's to report, as with a single route.
TEST_F(RouteLoopTest, OnTheLastRouteAMismatchIsTheOutcome) {
  server.route("/a/p.tar.xz", {.body = testing::patternBytes(5000, 7)});
  const auto file = RouteLoop::download({route("/a/p.tar.xz")}, expected, dir.path(), witness.hooks());
  ASSERT_TRUE(file);
  EXPECT_NE(file->sha256, *expected.sha256);

  server.route("/b/p.tar.xz", {.body = body.substr(0, 4000)});
  try {
    RouteLoop::download({route("/b/p.tar.xz")}, expected, dir.path(), witness.hooks());
    FAIL() << "a short body on the last route passed";
  } catch (const DownloadError& error) {
    ASSERT_TRUE(error.as<DownloadError::SizeMismatch>());
  }
}

TEST_F(RouteLoopTest, EveryRouteFailingGivesNothing) {
  const auto file = RouteLoop::download({route("/none/1"), route("/none/2")}, expected, dir.path(), witness.hooks());
  EXPECT_FALSE(file);
  EXPECT_EQ(std::count(witness.events.begin(), witness.events.end(), "failed 2"), 1);
  EXPECT_FALSE(RouteLoop::download({}, expected, dir.path(), witness.hooks()));
}

TEST_F(RouteLoopTest, AStopEndsTheLoopAsACancelAndAbandonsTheFollower) {
  server.route("/slow/p.tar.xz", {.body = body, .pieceSize = 10, .pieceGap = std::chrono::milliseconds(50)});
  stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  try {
    RouteLoop::download({route("/slow/p.tar.xz"), route("/never/p.tar.xz")}, expected, dir.path(), witness.hooks(),
                        stop.get_token());
    FAIL() << "the loop ended without the cancel";
  } catch (const Cancelled&) {
  }
  canceller.join();
  EXPECT_EQ(witness.events, (std::vector<std::string>{"begin 1", "follow 1", "abandoned 1"}));
  EXPECT_EQ(server.hits("/never/p.tar.xz"), 0);
}

// A busy server asking for an hour before the next try is asked again after the cap: the run
// delivers, on the same route, long before the watch below would have to stop it.
TEST_F(RouteLoopTest, ARetryAfterOfAnHourIsWaitedForOnlyUpToTheCap) {
  server.routeInTurn("/busy/p.tar.xz",
                     {{.status = 503, .body = "busy", .headers = {{"Retry-After", "3600"}}}, {.body = body}});
  stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return RouteLoop::download({route("/busy/p.tar.xz")}, expected, dir.path(), witness.hooks(), stop.get_token());
  });
  // Ten times the cap; the hour asked for is more than a hundred times this.
  const bool delivered = run.wait_for(30s) == std::future_status::ready;
  if (!delivered) stop.request_stop();
  ASSERT_TRUE(delivered) << "still waiting for the retry after 30 s";
  const auto file = run.get();
  ASSERT_TRUE(file);
  EXPECT_EQ(testing::readFile(file->file), body);
  EXPECT_EQ(witness.events, (std::vector<std::string>{"begin 1", "follow 1", "finished 1 5000"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The server was listened to (not the shorter backoff), up to the cap.
  EXPECT_GE(requests[1].at - requests[0].at, TransientFailure::kRetryAfterCap);
}

// The network goes away halfway (here: route 1 breaks off after 2000 bytes and then sends
// nothing more, and route 2 refuses every connection): every route failed with a network error,
// so the loop waits, announces it, and takes the routes again, continuing from the kept bytes.
TEST_F(RouteLoopTest, WhenEveryRouteFailsWithANetworkErrorItWaitsAndContinuesTheKeptBytes) {
  const testing::TempDir traceDir;
  const fs::path trace = traceDir.path() / "trace";
  const testing::ScopedEnvironment tracing("VELMORA_DL_TRACE", trace.string());
  server.routeInTurn("/a/p.tar.xz", {{.body = body.substr(0, 2000), .announcedLength = body.size()},
                                     {.hang = true}});
  const Mirror refused = refusedRoute();
  RouteLoop::Hooks hooks = witness.hooks();
  hooks.beginRoute = [this](std::size_t number, const Mirror&) {
    witness.events.push_back("begin " + std::to_string(number));
    return std::make_shared<Downloader>(nullptr, DownloaderSettings{.idleTimeout = 300ms});
  };
  hooks.networkWaits = {1ms, 1ms};
  hooks.waitingForNetwork = [&](int attempt, std::chrono::milliseconds) {
    witness.events.push_back("waiting " + std::to_string(attempt));
    // The network is back: route 1 answers the rest of the package.
    server.route("/a/p.tar.xz", {.status = 206,
                                 .body = body.substr(2000),
                                 .headers = {{"Content-Range", "bytes 2000-4999/5000"}},
                                 .withoutLength = true});
  };
  const auto file = RouteLoop::download({route("/a/p.tar.xz"), refused}, expected, dir.path(), hooks);
  const std::string traced = fs::exists(trace) ? testing::readFile(trace) : std::string();
  ASSERT_TRUE(file) << traced;
  EXPECT_EQ(testing::readFile(file->file), body);
  EXPECT_EQ(witness.events, (std::vector<std::string>{"begin 1", "follow 1", "failed 1", "begin 2", "failed 2",
                                                      "waiting 2", "begin 1", "finished 1 5000"}));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers.at("Range"), "bytes=2000-");
  std::vector<std::string> said;
  for (const std::string& line : testing::splitLines(traced)) {
    const std::string message = testing::withoutTimestamp(line);
    if (message.rfind("every route", 0) == 0 || message.find("waiting") != std::string::npos) said.push_back(message);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "route 3: starting \u2192 waiting for the network",
                      "every route failed with a network error: try 2 of 3 in 1 ms, from byte 2000",
                      "route 3: waiting for the network \u2192 starting",
                  }));
}

// A route that answered (a status, the wrong bytes, a redirect that goes nowhere) is there: the
// loop ends at once, without waiting for a network that was never gone; and waiting has its
// bounds.
TEST_F(RouteLoopTest, OnlyNetworkErrorsOnEveryRouteAreWaitedForAndOnlyAFewTimes) {
  const Mirror refused = refusedRoute();
  server.route("/missing/p.tar.xz", {.status = 404});
  server.route("/wrong/p.tar.xz", {.body = testing::patternBytes(5000, 7)});
  server.route("/loop/p.tar.xz", {.status = 302, .redirectTo = "/loop/p.tar.xz"});
  const struct {
    const char* name;
    std::vector<Mirror> routes;
    bool networkSeen;
    int waits;
  } cases[] = {
      {"a route answers 404", {refused, route("/missing/p.tar.xz")}, true, 0},
      {"a route sends the wrong bytes", {route("/wrong/p.tar.xz"), refused}, true, 0},
      // A network error of the server's making: the network is there.
      {"a route redirects in a loop", {refused, route("/loop/p.tar.xz")}, true, 0},
      {"every route is unreachable, every time", {refused, refused}, true, 3},
      // Nothing answered the probe and nothing was kept: no network was there to come back.
      {"the network was never seen", {refused, refused}, false, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    witness.events.clear();
    RouteLoop::Hooks hooks = witness.hooks();
    hooks.networkSeen = each.networkSeen;
    hooks.networkWaits = {1ms, 1ms, 1ms};
    int waits = 0;
    hooks.waitingForNetwork = [&](int, std::chrono::milliseconds) { ++waits; };
    EXPECT_FALSE(RouteLoop::download(each.routes, expected, dir.path(), hooks));
    EXPECT_EQ(waits, each.waits);
    EXPECT_EQ(std::count(witness.events.begin(), witness.events.end(), "begin 1"), each.waits + 1);
  }
}

// A cancel while the loop waits for the network ends the wait and the loop at once, however
// long the pause was to be.
TEST_F(RouteLoopTest, ACancelDuringTheWaitForTheNetworkIsImmediate) {
  const Mirror refused = refusedRoute();
  RouteLoop::Hooks hooks = witness.hooks();
  hooks.networkSeen = true;
  hooks.networkWaits = {std::chrono::hours(1)};
  std::promise<void> waiting;
  hooks.waitingForNetwork = [&](int, std::chrono::milliseconds) { waiting.set_value(); };
  stop_source stop;
  auto run = std::async(std::launch::async,
                        [&] { return RouteLoop::download({refused}, expected, dir.path(), hooks, stop.get_token()); });
  waiting.get_future().wait();
  stop.request_stop();
  // The hour's pause is more than sixty times this.
  const bool ended = run.wait_for(60s) == std::future_status::ready;
  ASSERT_TRUE(ended) << "still waiting for the network after the cancel";
  EXPECT_THROW(run.get(), Cancelled);
}

}  // namespace
}  // namespace velmora
