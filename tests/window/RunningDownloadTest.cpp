// What the window shows while a real download runs: a stall, a route that gives way to the
// next, the route note, the time left, the percentage and the version.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <set>

#include "WindowTest.h"
#include "model/Figures.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::releaseService;
using testing::WindowRun;
using Route = testing::ModelWorld::Route;

// The package on a route of its own, sent in `pieces` pieces, each after `gap`.
std::string trickle(testing::ModelWorld& world, const std::string& name, std::size_t pieces,
                    std::chrono::milliseconds gap, std::chrono::milliseconds delay = 0ms) {
  const std::string path = world.routePath(name + "/Velmora-2.0.33.tar.xz");
  releaseService().route(path, {.body = world.packageBytes,
                                .delay = delay,
                                .pieceSize = world.packageBytes.size() / pieces + 1,
                                .pieceGap = gap});
  return path;
}

bool downloading(const WindowRun& run) { return run.ui.model.phase().kind() == Kind::downloading; }

// No byte for seconds: the speed falls to zero within a few seconds and the detail line says
// the download waits for data; when bytes come again, it says the route again.
TEST(RunningDownload, AStallShowsAsAFallingSpeedAndAWait) {
  WindowRun run;
  run.world.answer({{"only", trickle(run.world, "stall", 2, 6s)}},
                   static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
  run.start();
  ASSERT_TRUE(run.until([&] { return run.ui.model.received() > 0; }, 20s));
  QElapsedTimer sinceData;
  sinceData.start();
  const QString zero = q(LKey::speedFigure, Lang::en, {Figures::speed(0.0, Lang::en)});
  const QString waiting = q(LKey::routeLabel, Lang::en, {"1"}) + " \u00B7 " + q(LKey::detailWaiting, Lang::en);
  ASSERT_TRUE(run.until([&] { return run.line("speedText") == zero; }, 20s)) << run.line("speedText").toStdString();
  EXPECT_LT(sinceData.elapsed(), 4500) << "the speed took too long to fall";
  ASSERT_TRUE(run.until([&] { return run.line("detailText").endsWith(waiting); }, 20s))
      << run.line("detailText").toStdString();
  EXPECT_LT(sinceData.elapsed(), 5000) << "the wait took too long to show";
  EXPECT_EQ(run.line("speedText"), zero);
  // While waiting there is no time left to tell, nor a percentage that looks like progress.
  EXPECT_EQ(run.line("statusLine"), q(LKey::phaseDownloading, Lang::en));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(run.ui.model.phase().kind(), Kind::done);
}

// A route that fails, or whose file fails its check, hands over to the next with a word about
// it and about the cause.
TEST(RunningDownload, ARouteChangeSaysWhatHappened) {
  struct Case {
    const char* name;
    std::function<std::string(testing::ModelWorld&)> firstRoute;
    LKey cause;  // or the HTTP status below
  };
  const Case cases[] = {
      {"HTTP 404",
       [](testing::ModelWorld& world) {
         const std::string path = world.routePath("refusing/Velmora-2.0.33.tar.xz");
         releaseService().route(path, {.status = 404, .body = "no", .headStatus = 200});
         return path;
       },
       LKey::errHTTP},
      {"wrong bytes",
       [](testing::ModelWorld& world) {
         const std::string path = world.routePath("wrong/Velmora-2.0.33.tar.xz");
         std::string bytes = world.packageBytes;
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
         releaseService().route(path, {.body = bytes});
         return path;
       },
       LKey::causeChecksum},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    WindowRun run;
    run.world.answer({{"a", each.firstRoute(run.world)}, {"b", trickle(run.world, "slow", 6, 500ms, 300ms)}},
                     static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
    run.start();
    ASSERT_TRUE(run.until([&] { return downloading(run) && run.ui.model.routeIndex() == 2; }, 20s));
    // Route numbers in the language's digits ("١" and "٢" in Arabic).
    for (const Lang lang : {Lang::en, Lang::ru, Lang::ar}) {
      run.ui.model.setLang(lang);
      run.ui.settle();
      const std::string cause = each.cause == LKey::errHTTP ? "HTTP 404" : L::t(each.cause, lang);
      const std::vector<std::string> args{Figures::wholeNumber(1, lang), cause, Figures::wholeNumber(2, lang)};
      EXPECT_TRUE(run.line("detailText").endsWith(q(LKey::routeSwitch, lang, args)))
          << run.line("detailText").toStdString();
    }
    EXPECT_EQ(Figures::wholeNumber(2, Lang::ar), "٢");
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.ui.model.phase().kind(), Kind::done);
  }
}

// The route note speaks of the choice of routes: only while downloading, only when there was a
// choice.
TEST(RunningDownload, TheRouteNoteShowsOnlyWhileDownloadingAmongRoutes) {
  for (const bool twoRoutes : {false, true}) {
    SCOPED_TRACE(twoRoutes ? "two routes" : "one route");
    WindowRun run;
    std::vector<Route> routes{{"a", trickle(run.world, "a", 4, 400ms)}};
    if (twoRoutes) routes.push_back({"b", trickle(run.world, "b", 4, 400ms, 200ms)});
    run.world.answer(routes, static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
    run.start();
    ASSERT_TRUE(run.until([&] { return downloading(run) && run.ui.model.received() > 0; }, 20s));
    EXPECT_EQ(run.shown("routeNote"), twoRoutes);
    if (twoRoutes) {
      // The fastest route's time in the language's digits.
      run.ui.model.setLang(Lang::ar);
      run.ui.settle();
      const QString note = run.line("routeNote");
      EXPECT_FALSE(note.contains(QRegularExpression("[0-9]"))) << note.toStdString();
      EXPECT_TRUE(note.contains(QRegularExpression(QString::fromUtf8("[٠-٩]")))) << note.toStdString();
      run.ui.model.setLang(Lang::en);
    }
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.ui.model.phase().kind(), Kind::done);
    EXPECT_FALSE(run.shown("routeNote"));
  }
}

// While downloading: the percentage and, once a few seconds are known, the time left, which
// changes at most every two seconds; the version stays in sight to the end.
TEST(RunningDownload, TimeLeftPercentageAndVersion) {
  WindowRun run;
  run.world.answer({{"only", trickle(run.world, "steady", 14, 500ms)}},
                   static_cast<std::int64_t>(run.world.packageBytes.size()), run.world.digest);
  run.start();
  ASSERT_TRUE(run.until([&] { return downloading(run) && run.ui.model.received() > 0; }, 20s));
  const QString version = q(LKey::versionLabel, Lang::en, {"2.0.33"});
  EXPECT_TRUE(run.line("detailText").startsWith(version)) << run.line("detailText").toStdString();
  EXPECT_TRUE(run.line("statusLine").contains("%")) << run.line("statusLine").toStdString();

  const auto timeLeft = [&] { return run.ui.model.secondsLeft(); };
  ASSERT_TRUE(run.until([&] { return timeLeft().has_value(); }, 20s));
  const QString status = run.line("statusLine");
  EXPECT_TRUE(status.startsWith(q(LKey::phaseDownloading, Lang::en) + " \u00B7 ")) << status.toStdString();
  EXPECT_TRUE(status.endsWith(" left")) << status.toStdString();
  // Each value the window shows stays at least about two seconds.
  QElapsedTimer clock;
  clock.start();
  std::vector<std::pair<qint64, QString>> changes{{0, status}};
  while (downloading(run) && clock.elapsed() < 10000) {
    testing::runEventsUntil([] { return false; }, 50ms);
    run.ui.settle();
    const QString now = run.line("statusLine");
    const QString left = now.section(" \u00B7 ", 2);
    if (!left.isEmpty() && left != changes.back().second.section(" \u00B7 ", 2)) changes.emplace_back(clock.elapsed(), now);
  }
  for (std::size_t i = 2; i < changes.size(); ++i) {
    EXPECT_GE(changes[i].first - changes[i - 1].first, 1900) << changes[i].second.toStdString();
  }
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(run.ui.model.phase().kind(), Kind::done);
  EXPECT_TRUE(run.line("detailText").startsWith(version)) << run.line("detailText").toStdString();
  EXPECT_EQ(run.line("statusLine"), q(LKey::phaseDone, Lang::en));
}

// Reports whose speed swings wildly while the bytes come evenly: the time left follows the
// bytes, not the swings.
TEST(RunningDownload, TheTimeLeftFollowsTheBytesNotASwingingSpeed) {
  testing::ViewHarness ui;
  ui.model.setPhase(Kind::downloading);
  const std::int64_t total = 100'000'000;
  std::set<int> shown;
  for (int report = 1; report <= 45; ++report) {
    const double swinging = report % 2 ? 200'000.0 : 20'000'000.0;
    ui.model.applyProgress({report * 1'000'000LL, total, swinging});  // 10 MB/s in fact
    testing::runEventsUntil([] { return false; }, 100ms);
    if (ui.model.secondsLeft()) shown.insert(*ui.model.secondsLeft());
  }
  ui.settle();
  ASSERT_FALSE(shown.empty());
  // 55 to 100 MB left at 10 MB/s: from 10 s down to 5 s, in steps of 5 s.
  for (const int seconds : shown) {
    EXPECT_GE(seconds, 5);
    EXPECT_LE(seconds, 15);
  }
  EXPECT_TRUE(ui.find<FittedLabel>("statusLine")->fullText().endsWith(
      q(LKey::etaSeconds, Lang::en, {std::to_string(*ui.model.secondsLeft())})));
}

}  // namespace
}  // namespace velmora
