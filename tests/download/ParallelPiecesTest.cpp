// Several routes fetching one package in ordered pieces at once, against the release service's
// routes on 127.0.0.1 and their faults. The package's bytes and the service's traffic counts
// say what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "download/ParallelPieces.h"
#include "download/RouteLoop.h"
#include "download/SHA256Hasher.h"
#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "platform/StopToken.h"
#include "release-service/ServiceUnderTest.h"
#include "support/Eventually.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kName = "Velmora-2.0.33-universal.tar.xz";

int threadsNow() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Per route, from GET /stats: the Range requests ("route N get-range requests R bytes B", with
// `kind` "get-range"), the other GET requests (`kind` "get") or the connections ("route N
// connections C", with `kind` "connections").
std::vector<std::int64_t> perRoute(const testing::ServiceUnderTest& service, int routes, const std::string& wanted) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(routes), 0);
  std::istringstream lines(http::get(service.serviceBase() + "/stats", 5s, 1 << 20).body);
  std::string word, kind, count;
  int route = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    if (!(words >> word >> route >> kind) || word != "route" || kind != wanted || route < 1 || route > routes) continue;
    if (kind == "get-range" || kind == "get") words >> count;  // "requests"
    std::int64_t value = 0;
    if (words >> value) counts[static_cast<std::size_t>(route - 1)] = value;
  }
  return counts;
}

std::vector<std::int64_t> rangeRequestsPerRoute(const testing::ServiceUnderTest& service, int routes) {
  return perRoute(service, routes, "get-range");
}

// One GET a route was asked, from GET /requests: the span it asked for and what it sent.
struct Served {
  int route = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;  // as asked
  std::int64_t bytes = 0;
  std::int64_t length() const { return last - first + 1; }
};

std::vector<Served> requestsServed(const testing::ServiceUnderTest& service) {
  std::vector<Served> served;
  std::istringstream lines(http::get(service.serviceBase() + "/requests", 5s, 1 << 20).body);
  std::string line;
  while (std::getline(lines, line)) {
    Served request;
    std::string route, range, span, bytes;
    std::istringstream words(line);
    char dash = 0;
    if (!(words >> route >> request.route >> range >> span >> bytes >> request.bytes)) continue;
    std::istringstream ends(span);
    if (!(ends >> request.first >> dash >> request.last) || dash != '-') continue;
    served.push_back(request);
  }
  return served;
}

std::int64_t bytesServed(const std::vector<Served>& served) {
  std::int64_t total = 0;
  for (const Served& request : served) total += request.bytes;
  return total;
}

std::string describe(const std::vector<Served>& served) {
  std::ostringstream text;
  for (const Served& request : served) {
    text << "route " << request.route << " " << request.first << "-" << request.last << " sent " << request.bytes << "\n";
  }
  return text.str();
}

// Runs `work` on a thread of its own and waits for it no longer than `limit`: past that the test
// fails and `release` (a stop request, say) lets the work end. Work that does not end even then
// ends the test program, so that a hang is a failure, never a test that runs for days.
template <class Work>
auto endsWithin(std::chrono::seconds limit, const std::function<void()>& release, Work work) {
  auto running = std::async(std::launch::async, std::move(work));
  if (running.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "still running after " << limit.count() << " s";
    release();
    if (running.wait_for(limit) != std::future_status::ready) {
      std::fprintf(stderr, "still running after it was released: the test program ends here\n");
      std::_Exit(EXIT_FAILURE);
    }
  }
  return running.get();
}

class Pieces : public ::testing::Test {
 protected:
  void makePackage(std::size_t size) {
    size_ = size;
    fs::create_directories(root / "packages");
    testing::writePattern(root / "packages" / kName, size, 9);
    digest_ = testing::sha256sum(root / "packages" / kName);
  }

  std::vector<Mirror> mirrors(const testing::ServiceUnderTest& service, int routes) {
    std::vector<Mirror> list;
    for (int route = 1; route <= routes; ++route) {
      list.push_back({"Route " + std::to_string(route), *parseHttpUrl(service.topology().packageUrl(route, kName))});
    }
    return list;
  }

  // Runs the pieces over `routes` routes with small pieces; the package file's digest, or
  // nothing when the routes gave up.
  std::optional<std::string> fetch(testing::ServiceUnderTest& service, int routes, stop_token stop = {}) {
    ParallelPieces::Settings settings;
    settings.pieceSize = 128 * 1024;
    settings.stallTimeout = 500ms;
    return fetchWith(service, routes, settings, stop);
  }

  std::optional<std::string> fetchWith(testing::ServiceUnderTest& service, int routes,
                                       const ParallelPieces::Settings& settings, stop_token stop,
                                       const std::function<void(const DownloadProgress&)>& progress = {},
                                       const std::function<bool()>& cancelled = {}) {
    PartialPackage package(root / "out" / kName);
    if (!ParallelPieces::fetch(mirrors(service, routes), static_cast<std::int64_t>(size_), package, progress,
                               cancelled, stop, settings)) {
      return std::nullopt;
    }
    return package.digest();
  }

  // What the package file holds is the package's own start.
  void expectAStartOfThePackage() {
    const std::string kept = testing::fileBytes(root / "out" / kName);
    const std::string whole = testing::fileBytes(root / "packages" / kName);
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, kept.size(), kept) == 0) << "the " << kept.size() << " bytes kept are not the start";
  }

  void SetUp() override { fs::create_directories(root / "out"); }

  testing::TempDir root;
  std::size_t size_ = 0;
  std::string digest_;
};

TEST_F(Pieces, TwoRoutesShareThePackageAndItArrivesInOrder) {
  makePackage(2'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=4M", "--throttle", "2=4M"});
  EXPECT_EQ(fetch(service, 2), digest_);
  const auto counts = rangeRequestsPerRoute(service, 2);
  EXPECT_GE(counts[0], 3);
  EXPECT_GE(counts[1], 3);
  // Each route's pieces came over one connection.
  EXPECT_EQ(perRoute(service, 2, "connections"), (std::vector<std::int64_t>{1, 1}));
}

// Two slow routes each bring a piece at once: what the reports say grows with the bytes as they
// arrive on either route, not only when a whole piece has its turn to go into the package, so
// the window never takes a link that delivers for one that waits for data.
TEST_F(Pieces, ReportsCountTheBytesAsTheyArriveOnAnyRoute) {
  makePackage(1u << 20);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=200k", "--throttle", "2=200k"});
  ParallelPieces::Settings settings;
  settings.pieceSize = 512 * 1024;
  std::mutex lock;
  std::vector<std::int64_t> reported;
  const auto progress = [&](const DownloadProgress& report) {
    std::lock_guard guard(lock);
    reported.push_back(report.received);
  };
  EXPECT_EQ(fetchWith(service, 2, settings, {}, progress), digest_);
  std::lock_guard guard(lock);
  const auto withinAPiece = std::count_if(reported.begin(), reported.end(), [&](std::int64_t received) {
    return received > 0 && received < static_cast<std::int64_t>(size_) &&
           received % static_cast<std::int64_t>(settings.pieceSize) != 0;
  });
  EXPECT_GE(withinAPiece, 3) << reported.size() << " reports";
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), static_cast<std::int64_t>(size_));
}

// A route lost to the network says, when it is given up, how far the package had got and how
// often the route was asked: the details tell "connection lost after …" from "no connection".
TEST_F(Pieces, ARouteLostToTheNetworkSaysHowFarItGotAndHowOftenItWasAsked) {
  makePackage(200'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault", "route=1,method=GET,truncate=1000"});
  std::vector<DownloadError::Network> lost;
  RouteLoop::Hooks hooks;
  hooks.beginRoute = [](std::size_t, const Mirror&) { return std::make_shared<Downloader>(nullptr); };
  hooks.routeFailed = [&](std::size_t, const Mirror&, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const DownloadError& failure) {
      if (const auto* network = failure.as<DownloadError::Network>()) lost.push_back(*network);
    } catch (...) {
    }
  };
  const auto file = RouteLoop::download(mirrors(service, 2), {static_cast<std::int64_t>(size_), digest_},
                                        root / "out", hooks);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sha256, digest_);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_GE(lost[0].keptBytes, 1000);
  EXPECT_GE(lost[0].attempts, 2) << "a cut route is asked again before it is given up";
  EXPECT_EQ(lost[0].stalledSeconds, 0);
}

// The rows of a route that misbehaves beside a good one: the good one brings the package.
struct Misbehaviour {
  std::string name;
  std::string fault;  // on route 1
};

void PrintTo(const Misbehaviour& row, std::ostream* out) { *out << row.name; }

class PiecesBesideABadRoute : public Pieces, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(PiecesBesideABadRoute, TheOtherRouteBringsEveryPiece) {
  makePackage(1'500'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault", "route=1,method=GET," + GetParam().fault});
  EXPECT_EQ(fetch(service, 2), digest_);
}

// clang-format off
const Misbehaviour kMisbehaviours[] = {
    {"StallsMidPiece", "hang-after=50000"},
    {"IgnoresRanges", "ranges=ignore"},
    {"MisstatesTheSpan", "content-range-start=+1"},
    {"BreaksOff", "truncate=50000"},
    {"Slow", "rate=100k"},
    {"NeverAnswers", "hang"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, PiecesBesideABadRoute, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& info) { return info.param.name; });

TEST_F(Pieces, RoutesThatAllIgnoreRangesGiveUpAndKeepNothing) {
  makePackage(1'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault", "route=1,ranges=ignore",
                                                       "--fault", "route=2,ranges=ignore"});
  EXPECT_EQ(fetch(service, 2), std::nullopt);
}

TEST_F(Pieces, ACancelEndsEveryTransferAndThread) {
  makePackage(2'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=200k", "--throttle", "2=200k"});
  const int before = threadsNow();
  stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(400ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(fetch(service, 2, stop.get_token()), Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  canceller.join();
  // Our side of every connection is closed at once; the service's threads for them end when
  // it sees that.
  EXPECT_EQ(testing::connectionsTo(service.routePort(1)), 0);
  EXPECT_EQ(testing::connectionsTo(service.routePort(2)), 0);
  EXPECT_TRUE(testing::eventually([&] { return threadsNow() <= before; }, 3s)) << threadsNow() << " threads, " << before
                                                                               << " before";
}

// A route that brings more than half of the piece the download waits for and then trickles (a
// byte a second: never a stall) has fallen behind the route that has brought every other
// piece meanwhile: that one fetches the piece too, so the download ends in good time rather
// than in days. The numbers are the product's own.
TEST_F(Pieces, APieceHeldUpByATrickleIsFetchedAgainByAnIdleRoute) {
  makePackage(12u << 20);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault",
                                                       "route=1,method=GET,trickle-after=1150k,trickle-every=1000"});
  stop_source stop;
  const auto digest = endsWithin(30s, [&] { stop.request_stop(); },
                                 [&] { return fetchWith(service, 2, ParallelPieces::Settings{}, stop.get_token()); });
  EXPECT_EQ(digest, digest_);
}

// A route that holds a piece and falls behind the other: the other, once idle, asks for the rest
// of that piece only, from where the slow route's bytes had got to, and the piece is made of
// both. Nothing is fetched twice beyond what the slow route brought meanwhile.
struct Laggard {
  std::string name;
  std::vector<std::string> service;  // route 1 falls behind
  std::size_t packageSize;
  std::size_t pieceSize;
  std::int64_t broughtFast;  // what route 1 surely brings of its piece before it lags (some)
};

void PrintTo(const Laggard& row, std::ostream* out) { *out << row.name; }

class PiecesBesideALaggard : public Pieces, public ::testing::WithParamInterface<Laggard> {};

TEST_P(PiecesBesideALaggard, TheOtherRouteTakesOverOnlyTheRestOfItsPiece) {
  makePackage(GetParam().packageSize);
  std::vector<std::string> args = {"--routes", "2"};
  args.insert(args.end(), GetParam().service.begin(), GetParam().service.end());
  testing::ServiceUnderTest service(root / "packages", args);
  ParallelPieces::Settings settings;
  settings.pieceSize = GetParam().pieceSize;
  stop_source stop;
  const auto digest =
      endsWithin(60s, [&] { stop.request_stop(); }, [&] { return fetchWith(service, 2, settings, stop.get_token()); });
  EXPECT_EQ(digest, digest_);

  const std::vector<Served> served = requestsServed(service);
  // Route 2 took over a piece of route 1's: it asked for the same end, from a start past what
  // route 1 surely brought and no further than what route 1 had sent.
  const auto takenOver = [&](const Served& slow) {
    return std::any_of(served.begin(), served.end(), [&](const Served& fast) {
      return fast.route == 2 && fast.last == slow.last && fast.first >= slow.first + GetParam().broughtFast &&
             fast.first <= slow.first + slow.bytes;
    });
  };
  const bool wholeAgain = std::any_of(served.begin(), served.end(), [&](const Served& slow) {
    return slow.route == 1 && std::any_of(served.begin(), served.end(), [&](const Served& fast) {
             return fast.route == 2 && fast.first == slow.first;
           });
  });
  EXPECT_TRUE(std::any_of(served.begin(), served.end(),
                          [&](const Served& slow) { return slow.route == 1 && slow.bytes < slow.length() && takenOver(slow); }))
      << describe(served);
  EXPECT_FALSE(wholeAgain) << "a piece was asked for again from its start\n" << describe(served);
  EXPECT_LE(bytesServed(served), static_cast<std::int64_t>(size_) + 128 * 1024) << describe(served);
}

// clang-format off
const Laggard kLaggards[] = {
    // Every answer of route 1 goes a byte a second after its first 256 kB.
    {"Trickles", {"--fault", "route=1,method=GET,trickle-after=256k,trickle-every=1000"}, 6u << 20, 1u << 20, 256'000},
    // Route 1 sends at 4 MB/s, and at 20 kB/s from 300 ms after its first byte on.
    {"FallsBehind", {"--throttle", "1=4M", "--throttle-after", "1=300:20k", "--throttle", "2=2M"}, 4'000'000, 512u << 10, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, PiecesBesideALaggard, ::testing::ValuesIn(kLaggards),
                         [](const auto& info) { return info.param.name; });

// A route far slower than the other claims pieces by its pace: after its first, small ones, so
// that what it brings never holds up the faster route's work; and what it brings is used.
TEST_F(Pieces, ASlowRouteClaimsPiecesByItsPace) {
  makePackage(6'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=200k", "--throttle", "2=2M"});
  ParallelPieces::Settings settings;
  settings.pieceSize = 512 * 1024;
  settings.window = 2;  // the fast route soon waits on the slow one's first piece
  stop_source stop;
  const auto digest =
      endsWithin(60s, [&] { stop.request_stop(); }, [&] { return fetchWith(service, 2, settings, stop.get_token()); });
  EXPECT_EQ(digest, digest_);
  const std::vector<Served> served = requestsServed(service);
  std::vector<Served> slow;
  std::copy_if(served.begin(), served.end(), std::back_inserter(slow), [](const Served& request) { return request.route == 1; });
  ASSERT_GE(slow.size(), 2u) << describe(served);
  // Its first piece it claims before its pace is known; every one after it is small.
  for (std::size_t i = 1; i < slow.size(); ++i) {
    EXPECT_LE(slow[i].length(), static_cast<std::int64_t>(settings.pieceSize / 4)) << describe(served);
  }
  EXPECT_GT(bytesServed(slow), 0);
  EXPECT_LE(bytesServed(served), static_cast<std::int64_t>(size_) + 128 * 1024) << describe(served);
}

// Routes that all fall short of what a single route must do give up as a single route would:
// the caller gets what arrived in order, and goes on one route at a time.
struct Shortfall {
  std::string name;
  std::vector<std::string> service;  // after the package folder
  std::chrono::seconds lowSpeedWindow;
  std::chrono::milliseconds totalTimeout;
};

void PrintTo(const Shortfall& row, std::ostream* out) { *out << row.name; }

class PiecesFallingShort : public Pieces, public ::testing::WithParamInterface<Shortfall> {};

TEST_P(PiecesFallingShort, EveryRouteGivesUpInGoodTime) {
  makePackage(2'000'000);
  std::vector<std::string> args = {"--routes", "2"};
  args.insert(args.end(), GetParam().service.begin(), GetParam().service.end());
  testing::ServiceUnderTest service(root / "packages", args);
  ParallelPieces::Settings settings;
  settings.pieceSize = 128 * 1024;
  settings.lowSpeedWindow = GetParam().lowSpeedWindow;
  settings.totalTimeout = GetParam().totalTimeout;
  stop_source stop;
  const auto digest =
      endsWithin(30s, [&] { stop.request_stop(); }, [&] { return fetchWith(service, 2, settings, stop.get_token()); });
  EXPECT_EQ(digest, std::nullopt);
  expectAStartOfThePackage();
}

// clang-format off
const Shortfall kShortfalls[] = {
    // Below the floor of 1000 bytes a second; no stall.
    {"EveryRouteTrickles", {"--fault", "route=1,method=GET,trickle-after=50k,trickle-every=250",
                            "--fault", "route=2,method=GET,trickle-after=50k,trickle-every=250"}, 1s, 30min},
    {"EveryRouteCrawls", {"--fault", "route=1,method=GET,rate=500", "--fault", "route=2,method=GET,rate=500"}, 1s, 30min},
    // No floor to keep, and the package takes longer than one route may.
    {"TheTotalLimitPassesWithoutASpeedFloor", {"--throttle", "1=300k", "--throttle", "2=300k"}, 0s, 1s},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, PiecesFallingShort, ::testing::ValuesIn(kShortfalls),
                         [](const auto& info) { return info.param.name; });

// Routes that keep delivering above the floor are never cut by total time: the limit (short
// here) gives way to the stall and low-speed rules, and the package arrives whole.
TEST_F(Pieces, RoutesThatKeepDeliveringOutlastTheTotalLimit) {
  makePackage(2'000'000);
  // Together 600 kB a second at most: over three seconds for the package, past the limit.
  testing::ServiceUnderTest service(root / "packages",
                                    {"--routes", "2", "--throttle", "1=300k", "--throttle", "2=300k"});
  ParallelPieces::Settings settings;
  settings.pieceSize = 128 * 1024;
  settings.totalTimeout = 1s;
  stop_source stop;
  const auto digest =
      endsWithin(60s, [&] { stop.request_stop(); }, [&] { return fetchWith(service, 2, settings, stop.get_token()); });
  EXPECT_EQ(digest, digest_);
}

struct HandlerGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The caller's code that the pieces call, on the routes' threads or on the caller's, may
// throw: the fetch ends with that error, every thread joined.
TEST_F(Pieces, WhatTheCallersCodeThrowsEndsTheFetchWithThatError) {
  makePackage(2'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=1M", "--throttle", "2=1M"});
  ParallelPieces::Settings settings;
  settings.pieceSize = 128 * 1024;
  const auto throwing = [](const DownloadProgress&) { throw HandlerGone("the window has gone"); };
  const auto throwingCancel = []() -> bool { throw HandlerGone("the cancel button has gone"); };
  for (const bool inProgress : {true, false}) {
    SCOPED_TRACE(inProgress ? "progress" : "cancelled");
    stop_source stop;
    try {
      endsWithin(60s, [&] { stop.request_stop(); }, [&] {
        return inProgress ? fetchWith(service, 2, settings, stop.get_token(), throwing)
                          : fetchWith(service, 2, settings, stop.get_token(), {}, throwingCancel);
      });
      ADD_FAILURE() << "the fetch ended without the error";
    } catch (const HandlerGone& error) {
      EXPECT_STREQ(error.what(), inProgress ? "the window has gone" : "the cancel button has gone");
    }
  }
}

// A report's handler that cancels and then waits until the download has seen the cancel (as a
// window that cancels in step with the download would): the report comes with no lock of the
// download held, so the download sees it and ends with the cancel.
TEST_F(Pieces, AReportsHandlerThatCancelsAndWaitsForTheCancelToBeSeenDoesNotDeadlock) {
  makePackage(1'000'000);
  // Route 2 fails at once: everything waits on route 1, which is the one reporting.
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--throttle", "1=500k", "--fault",
                                                       "route=2,method=GET,status=404"});
  ParallelPieces::Settings settings;
  settings.pieceSize = 128 * 1024;
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelling = false;
  bool seen = false;
  const auto cancelAndWait = [&](const DownloadProgress&) {
    std::unique_lock lock(mutex);
    cancelling = true;
    changed.wait(lock, [&] { return seen; });
  };
  const auto cancelled = [&] {
    std::lock_guard lock(mutex);
    seen = seen || cancelling;
    changed.notify_all();
    return cancelling;
  };
  const auto release = [&] {
    std::lock_guard lock(mutex);
    seen = true;
    changed.notify_all();
  };
  EXPECT_THROW(endsWithin(60s, release,
                          [&] { return fetchWith(service, 2, settings, {}, cancelAndWait, cancelled); }),
               Cancelled);
  EXPECT_EQ(testing::connectionsTo(service.routePort(1)), 0);
}

// Through the route loop: a route whose pieces are other bytes under the right Content-Range
// makes the whole file fail the check; it is fetched again, one route at a time, from the start.
TEST_F(Pieces, ALyingRouteNeverGetsItsBytesThroughTheLoop) {
  makePackage(9'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault",
                                                       "route=2,method=GET,range-shift=-100,content-range-start=+100"});
  RouteLoop::Hooks hooks;
  hooks.parallelRoutes = 2;
  hooks.beginRoute = [](std::size_t, const Mirror&) { return std::make_shared<Downloader>(nullptr); };
  const auto file = RouteLoop::download(mirrors(service, 2), {static_cast<std::int64_t>(size_), digest_},
                                        root / "work", hooks);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sha256, digest_);
  EXPECT_EQ(testing::sha256sum(file->file), digest_);
}

// A write that fails while the routes share the download (here: past the process's file-size
// limit, lifted once the routes go on one at a time) keeps the pieces written in order: the
// rest is fetched, not the whole package again.
TEST_F(Pieces, AFailedWriteKeepsThePiecesWrittenBeforeIt) {
  makePackage(9'000'000);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2"});
  testing::FileSizeLimit limit(5'000'000);
  ASSERT_TRUE(limit.inForce());
  int begun = 0;
  RouteLoop::Hooks hooks;
  hooks.parallelRoutes = 2;
  hooks.beginRoute = [&](std::size_t, const Mirror&) {
    if (++begun == 2) limit.lift();  // the pieces have given up
    return std::make_shared<Downloader>(nullptr);
  };
  const auto file = RouteLoop::download(mirrors(service, 2), {static_cast<std::int64_t>(size_), digest_},
                                        root / "work", hooks);
  limit.lift();
  ASSERT_TRUE(file);
  EXPECT_EQ(testing::sha256sum(file->file), digest_);
  EXPECT_GE(begun, 2) << "the pieces never failed";
  // The rest is asked for with Range; a GET without one would fetch the whole package again.
  EXPECT_EQ(perRoute(service, 2, "get"), (std::vector<std::int64_t>{0, 0})) << "the pieces' bytes were thrown away";
}

}  // namespace
}  // namespace velmora
