#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <new>
#include <thread>

#include "platform/StopToken.h"
#include "probe/MirrorProbe.h"
#include "probe/OtherThreadsOutOfMemory.h"
#include "support/LocalHttpServer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

Mirror route(const std::string& source, const std::string& url) { return {source, *parseHttpUrl(url)}; }

std::vector<std::string> sourcesOf(const std::vector<Mirror>& mirrors) {
  std::vector<std::string> sources;
  for (const auto& mirror : mirrors) sources.push_back(mirror.source);
  return sources;
}

using Sources = std::vector<std::string>;

TEST(MirrorProbe, FasterRouteComesFirst) {
  LocalHttpServer server;
  server.route("/slow", {.delay = 800ms});
  server.route("/fast", {.delay = 80ms});
  const std::vector<Mirror> mirrors{route("Gitee", server.url("/slow")), route("GitHub", server.url("/fast"))};
  const auto started = Clock::now();
  const auto result = MirrorProbe::order(mirrors, 6.0);
  EXPECT_GE(Clock::now() - started, 750ms) << "returned before the slower probe ended";
  EXPECT_EQ(sourcesOf(result.mirrors), (Sources{"GitHub", "Gitee"}));
  ASSERT_TRUE(result.winner);
  EXPECT_EQ(*result.winner, mirrors[1]);
  ASSERT_TRUE(result.fastestMillis);
  EXPECT_GE(*result.fastestMillis, 80);
  EXPECT_LT(*result.fastestMillis, 800);
  EXPECT_EQ(result.note, "GitHub 最快 " + std::to_string(*result.fastestMillis) + " ms");
  EXPECT_EQ(server.hits("/slow"), 1);
  EXPECT_EQ(server.hits("/fast"), 1);
  for (const auto& request : server.requests()) EXPECT_EQ(request.method, "HEAD");
}

TEST(MirrorProbe, OnlyFinalStatusesBelow400Answer) {
  LocalHttpServer server;
  server.route("/moved", {.status = 302, .redirectTo = "/final"});
  server.route("/final", {});
  server.route("/moved-to-missing", {.status = 302, .redirectTo = "/missing"});
  const std::vector<Mirror> mirrors{route("Missing", server.url("/missing")),
                                    route("Dead end", server.url("/moved-to-missing")),
                                    route("Moved", server.url("/moved"))};
  const auto result = MirrorProbe::order(mirrors, 6.0);
  ASSERT_TRUE(result.winner);
  EXPECT_EQ(result.winner->source, "Moved");
  auto sources = sourcesOf(result.mirrors);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources.front(), "Moved");
  std::sort(sources.begin() + 1, sources.end());
  EXPECT_EQ(sources, (Sources{"Moved", "Dead end", "Missing"}));
  EXPECT_EQ(server.hits("/final"), 1);  // measured over the whole redirect chain
}

TEST(MirrorProbe, SilentRoutesFollowInFinishingOrder) {
  LocalHttpServer server;
  server.route("/late-404", {.status = 404, .delay = 700ms});
  server.route("/early-500", {.status = 500, .delay = 50ms});
  server.route("/ok", {.delay = 300ms});
  const std::vector<Mirror> mirrors{route("A", server.url("/late-404")), route("B", server.url("/early-500")),
                                    route("C", server.url("/ok"))};
  const auto result = MirrorProbe::order(mirrors, 6.0);
  EXPECT_EQ(sourcesOf(result.mirrors), (Sources{"C", "B", "A"}));
  ASSERT_TRUE(result.winner);
  EXPECT_EQ(result.winner->source, "C");
}

TEST(MirrorProbe, NoAnswerKeepsTheInputOrder) {
  LocalHttpServer server;
  testing::SilentServer silent;
  const std::vector<Mirror> mirrors{
      route("Refused", "http://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/p"),
      route("Silent", silent.url("/p")), route("Missing", server.url("/missing"))};
  const auto result = MirrorProbe::order(mirrors, 1.0);
  EXPECT_EQ(result.mirrors, mirrors);
  EXPECT_EQ(result.winner, std::nullopt);
  EXPECT_EQ(result.fastestMillis, std::nullopt);
  EXPECT_EQ(result.note, "两个源都不通，按原始顺序尝试");
}

TEST(MirrorProbe, FewerThanTwoRoutesSendNothing) {
  LocalHttpServer server;
  const std::vector<Mirror> one{route("Only", server.url("/only"))};
  const auto result = MirrorProbe::order(one, 6.0);
  EXPECT_EQ(result.mirrors, one);
  EXPECT_EQ(result.winner, one.front());
  EXPECT_EQ(result.fastestMillis, std::nullopt);
  EXPECT_EQ(result.note, "只有一个下载源");
  EXPECT_TRUE(server.requests().empty());

  const auto none = MirrorProbe::order({}, 6.0);
  EXPECT_TRUE(none.mirrors.empty());
  EXPECT_EQ(none.winner, std::nullopt);
  EXPECT_EQ(none.note, "只有一个下载源");
}

TEST(MirrorProbe, StopCancelsEveryProbe) {
  LocalHttpServer server;
  server.route("/hang", {.hang = true});
  server.route("/ok", {});
  const std::vector<Mirror> mirrors{route("Answers", server.url("/ok")), route("Hangs", server.url("/hang"))};
  stop_source stop;
  auto probing = std::async(std::launch::async, [&] { return MirrorProbe::order(mirrors, 30.0, stop.get_token()); });
  const auto giveUp = Clock::now() + 10s;
  while ((server.hits("/hang") == 0 || server.hits("/ok") == 0) && Clock::now() < giveUp) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);  // let the answering probe finish first
  stop.request_stop();
  ASSERT_EQ(probing.wait_for(5s), std::future_status::ready) << "a probe ignored the stop request";
  const auto result = probing.get();
  EXPECT_EQ(result.mirrors, mirrors);
  EXPECT_EQ(result.winner, std::nullopt);
  EXPECT_EQ(result.note, "两个源都不通，按原始顺序尝试");
}

// A long list never costs a thread, or a connection, per route: a bounded pool probes every
// route, never more than kMaxConcurrentProbes at once.
TEST(MirrorProbe, ALongListIsProbedByABoundedPool) {
  LocalHttpServer server;
  server.route("/p", {.delay = 100ms});
  std::vector<Mirror> mirrors;
  for (int i = 0; i < 40; ++i) {
    mirrors.push_back(route("R" + std::to_string(i), server.url("/p?n=" + std::to_string(i))));
  }
  const auto result = MirrorProbe::order(mirrors, 6.0);
  EXPECT_EQ(server.hits("/p"), 40);
  EXPECT_LE(server.peakConcurrentRequests(), static_cast<int>(MirrorProbe::kMaxConcurrentProbes));
  ASSERT_EQ(result.mirrors.size(), mirrors.size());
  EXPECT_TRUE(result.winner);
}

// Up to the pool's size the routes are still probed all at once, so that routes which hang
// cost one timeout together.
TEST(MirrorProbe, AsManyRoutesAsThePoolHoldsAreProbedAllAtOnce) {
  LocalHttpServer server;
  server.route("/hang", {.hang = true});
  std::vector<Mirror> mirrors;
  for (std::size_t i = 0; i < MirrorProbe::kMaxConcurrentProbes; ++i) {
    mirrors.push_back(route("H" + std::to_string(i), server.url("/hang?n=" + std::to_string(i))));
  }
  const auto result = MirrorProbe::order(mirrors, 2.0);
  EXPECT_EQ(server.peakConcurrentRequests(), static_cast<int>(MirrorProbe::kMaxConcurrentProbes));
  EXPECT_EQ(result.mirrors, mirrors);
  EXPECT_EQ(result.winner, std::nullopt);
}

// With a grace the run does not wait for a route that hangs or answers late: it starts a grace
// after the first answer, and the routes still silent then follow the ones that answered.
TEST(MirrorProbe, WithAGraceAHangingOrLateRouteDoesNotHoldTheStart) {
  LocalHttpServer server;
  server.route("/hang", {.hang = true});
  server.route("/late", {.delay = 3000ms});
  server.route("/fast", {.delay = 50ms});
  server.route("/missing", {.status = 404});
  const std::vector<Mirror> mirrors{route("Hang", server.url("/hang")), route("Late", server.url("/late")),
                                    route("Missing", server.url("/missing")), route("Fast", server.url("/fast"))};
  const auto started = Clock::now();
  const auto result = MirrorProbe::order(mirrors, 6.0, {}, 200ms);
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 240ms) << "the grace after the first answer was not given";
  EXPECT_LT(took, 1500ms) << "waited for the slow routes";
  ASSERT_TRUE(result.winner);
  EXPECT_EQ(result.winner->source, "Fast");
  EXPECT_EQ(sourcesOf(result.mirrors), (Sources{"Fast", "Missing", "Hang", "Late"}));
}

// A clearly faster route that answers within the grace still wins.
TEST(MirrorProbe, AFasterAnswerWithinTheGraceWins) {
  LocalHttpServer server;
  server.route("/first", {.delay = 20ms});
  server.route("/better", {.delay = 120ms});
  server.route("/too-late", {.delay = 2000ms});
  const std::vector<Mirror> mirrors{route("Better", server.url("/better")), route("First", server.url("/first")),
                                    route("TooLate", server.url("/too-late"))};
  const auto result = MirrorProbe::order(mirrors, 6.0, {}, 300ms);
  // Both answered inside the grace: ordered by their answer times, the late one last.
  EXPECT_EQ(sourcesOf(result.mirrors), (Sources{"First", "Better", "TooLate"}));
}

// Without any answer the grace never starts: every probe runs to its timeout, as without one.
TEST(MirrorProbe, WithAGraceAndNoAnswerEveryProbeRunsOut) {
  LocalHttpServer server;
  server.route("/a", {.hang = true});
  server.route("/b", {.status = 500});
  const std::vector<Mirror> mirrors{route("A", server.url("/a")), route("B", server.url("/b"))};
  const auto started = Clock::now();
  const auto result = MirrorProbe::order(mirrors, 0.6, {}, 100ms);
  EXPECT_GE(Clock::now() - started, 550ms);
  EXPECT_EQ(result.winner, std::nullopt);
  EXPECT_EQ(result.note, "两个源都不通，按原始顺序尝试");
}

// Starting early, the probes still running go on: a route that answers late moves ahead of the
// silent ones among the routes not yet tried, fastest first; the start is what was known then.
TEST(MirrorProbe, ALateAnswerMovesAheadOfTheSilentRoutesNotYetTried) {
  LocalHttpServer server;
  server.route("/hang", {.hang = true});
  server.route("/late", {.delay = 900ms});
  server.route("/missing", {.status = 404});
  server.route("/fast", {.delay = 20ms});
  server.route("/slow", {.delay = 500ms});
  const std::vector<Mirror> mirrors{route("Hang", server.url("/hang")), route("Late", server.url("/late")),
                                    route("Missing", server.url("/missing")), route("Fast", server.url("/fast")),
                                    route("Slow", server.url("/slow"))};
  MirrorProbe::EarlyStart start = MirrorProbe::orderEarly(mirrors, 6.0, {}, 200ms);
  ASSERT_TRUE(start.result.winner);
  EXPECT_EQ(start.result.winner->source, "Fast");
  EXPECT_EQ(start.result.answered, 1u);
  EXPECT_EQ(sourcesOf(start.result.mirrors), (Sources{"Fast", "Missing", "Hang", "Late", "Slow"}));
  ASSERT_NE(start.late, nullptr);

  std::vector<Mirror> afterFirst = start.result.mirrors;
  const auto giveUp = Clock::now() + 10s;
  do {
    std::this_thread::sleep_for(50ms);
    afterFirst = start.result.mirrors;
    start.late->reorder(afterFirst, 1);
  } while (sourcesOf(afterFirst)[2] != "Late" && Clock::now() < giveUp);
  EXPECT_EQ(sourcesOf(afterFirst), (Sources{"Fast", "Slow", "Late", "Missing", "Hang"}));

  // Routes already tried keep their places.
  std::vector<Mirror> afterThree = start.result.mirrors;
  start.late->reorder(afterThree, 3);
  EXPECT_EQ(sourcesOf(afterThree), (Sources{"Fast", "Missing", "Hang", "Slow", "Late"}));

  // The hanging probe is cut short, not waited for.
  const auto before = Clock::now();
  start.late.reset();
  EXPECT_LT(Clock::now() - before, 2s);
}

// Nothing goes on when every probe had ended by the start, or when none answered.
TEST(MirrorProbe, AnEarlyStartKeepsNothingRunningWhenNothingIsLeft) {
  LocalHttpServer server;
  server.route("/a", {.delay = 10ms});
  server.route("/b", {.status = 500});
  const std::vector<Mirror> answered{route("A", server.url("/a")), route("B", server.url("/b"))};
  const MirrorProbe::EarlyStart all = MirrorProbe::orderEarly(answered, 6.0, {}, 300ms);
  EXPECT_EQ(sourcesOf(all.result.mirrors), (Sources{"A", "B"}));
  EXPECT_EQ(all.late, nullptr);

  const std::vector<Mirror> failing{route("B", server.url("/b")), route("B2", server.url("/b"))};
  const MirrorProbe::EarlyStart none = MirrorProbe::orderEarly(failing, 6.0, {}, 300ms);
  EXPECT_EQ(none.result.winner, std::nullopt);
  EXPECT_EQ(none.late, nullptr);
}

// A probe's thread that runs out of memory hands the failure to the caller waiting for the
// probes, with and without a grace, instead of ending the program.
TEST(MirrorProbe, AProbesThreadOutOfMemoryHandsTheFailureToTheCaller) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::refusedPort());
  const std::vector<Mirror> mirrors{route("A", nowhere + "/a/Velmora.tar.xz"), route("B", nowhere + "/b/Velmora.tar.xz")};
  for (const std::optional<std::chrono::milliseconds> grace : {std::optional(200ms), std::optional<std::chrono::milliseconds>()}) {
    SCOPED_TRACE(grace ? "with a grace" : "without a grace");
    testing::OtherThreadsOutOfMemory outOfMemory;
    EXPECT_THROW(MirrorProbe::order(mirrors, 6.0, {}, grace), std::bad_alloc);
    EXPECT_GT(outOfMemory.failures(), 0);
  }
}

TEST(MirrorProbe, MillisAreTruncated) {
  EXPECT_EQ(MirrorProbe::millisFromSeconds(0.0014), 1);
  EXPECT_EQ(MirrorProbe::millisFromSeconds(0.0009), 0);
  EXPECT_EQ(MirrorProbe::millisFromSeconds(0.0809999), 80);
  EXPECT_EQ(MirrorProbe::millisFromSeconds(2.5), 2500);
}

}  // namespace
}  // namespace velmora
