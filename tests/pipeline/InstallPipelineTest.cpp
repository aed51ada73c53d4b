#include "pipeline/InstallPipeline.h"
#include "platform/StopToken.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/InstallWorld.h"
#include "support/FakeLogind.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace PipelineEvents;
using Kind = PipelineOutcome::Kind;
using testing::InstallWorld;
using testing::releaseService;

// Every event of a run as one line, e.g. "step downloading", "route 1 started"; the progress
// reports, which come as they come, are left out.
struct EventLog {
  // Held only for the append to lines; the tests read them once run has returned.
  std::mutex lock;
  std::vector<std::string> lines;
  // Stays empty when no work folder was announced, which is itself checked.
  std::optional<fs::path> workFolder;
  // Taken when the event arrives, because the folder no longer exists once the run is over.
  mode_t workFolderMode = 0;
  // Called after the event has been recorded, so an event that triggers a stop or an exception is
  // still in the log.
  std::function<void(const PipelineEvent&)> also;

  // The sink refers to this log, which has to outlive the run it is passed to.
  PipelineSink sink() {
    return [this](const PipelineEvent& event) {
      record(event);
      if (also) also(event);
    };
  }

  // An event holds one alternative, so at most one of these tests sets the line. An event without
  // a line, such as Progress, is dropped at the end.
  void record(const PipelineEvent& event) {
    std::string line;
    if (const auto* started = std::get_if<StepStarted>(&event)) line = std::string("step ") + caseName(started->step);
    if (std::holds_alternative<Detected>(event)) line = "detected";
    if (std::holds_alternative<Resolved>(event)) line = "resolved";
    if (std::holds_alternative<Probed>(event)) line = "probed";
    if (const auto* ready = std::get_if<WorkFolderReady>(&event)) {
      line = "work folder";
      struct stat info {};
      // The mask removes the file type and keeps the permission and special bits: 040700 becomes
      // 0700.
      if (::stat(ready->folder.c_str(), &info) == 0) workFolderMode = info.st_mode & 07777;
      workFolder = ready->folder;
    }
    if (const auto* route = std::get_if<RouteStarted>(&event)) line = "route " + std::to_string(route->number) + " started";
    if (const auto* route = std::get_if<RouteFailed>(&event)) line = "route " + std::to_string(route->number) + " failed";
    if (std::holds_alternative<Downloaded>(event)) line = "downloaded";
    if (std::holds_alternative<Verified>(event)) line = "verified";
    if (std::holds_alternative<Extracted>(event)) line = "extracted";
    if (const auto* checked = std::get_if<SignatureChecked>(&event)) line = checked->note ? "signature note" : "signature ok";
    if (line.empty()) return;
    std::lock_guard guard(lock);
    lines.push_back(line);
  }
};

TEST(InstallPipeline, ReportsEveryStepInOrderAndEndsInstalled) {
  using namespace std::chrono_literals;
  InstallWorld world;
  // The first route answers the probe first but fails its download; the second delivers.
  releaseService().route(world.primaryPath, {.status = 503, .headStatus = 200});
  // The 300 ms delay ranks this route second, so the failing one is sure to be tried first.
  releaseService().route(world.mirrorPath, {.body = world.packageBytes, .delay = 300ms});
  EventLog log;
  const PipelineOutcome outcome = InstallPipeline::run({}, log.sink());

  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  ASSERT_TRUE(outcome.plan);
  EXPECT_EQ(outcome.plan->destinationApp, world.target / "Velmora.app");
  EXPECT_TRUE(fs::exists(world.target / "Velmora.app" / "Contents" / "Info.plist"));
  // The exact list also shows that a failed route does not repeat the downloading step: route 2
  // starts within it.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "step detecting", "detected", "step resolving", "resolved", "step probing", "probed",
                           "work folder", "step downloading", "route 1 started", "route 1 failed",
                           "route 2 started", "downloaded", "step verifying", "verified", "step extracting",
                           "extracted", "signature ok", "step copying"}));
  // Guards the dereference below and proves that the folder was announced at all.
  ASSERT_TRUE(log.workFolder);
  EXPECT_EQ(log.workFolderMode, 0700u);
  EXPECT_FALSE(fs::exists(*log.workFolder)) << "the work folder outlived the run";
}

// A step whose work was done when the cancel came says so; the run stops before the next one.
TEST(InstallPipeline, ACancelAfterTheDownloadHasFinishedStillReportsTheDownload) {
  InstallWorld world;
  stop_source stop;
  EventLog log;
  // The stop is requested from within the Downloaded event, when the transfer is complete and
  // verifying has not yet been reported.
  log.also = [&stop](const PipelineEvent& event) {
    if (std::holds_alternative<Downloaded>(event)) stop.request_stop();
  };
  const PipelineOutcome outcome = InstallPipeline::run({}, log.sink(), stop.get_token());

  EXPECT_EQ(outcome.kind, Kind::cancelled);
  // The outcome names the last step begun. Verifying still finishes and reports, and the cancel
  // takes effect before extracting.
  EXPECT_EQ(outcome.step, PipelineStep::verifying);
  EXPECT_EQ(outcome.error.userText, (L10nText{LKey::detailCancelled, {}}));
  // Without three lines, end() - 3 would point before the beginning of the vector.
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.lines.end() - 3, log.lines.end()),
            (std::vector<std::string>{"downloaded", "step verifying", "verified"}));
  EXPECT_FALSE(fs::exists(world.target / "Velmora.app")) << "placed after the cancel";
  EXPECT_TRUE(world.workDirs().empty());
}

TEST(InstallPipeline, WithoutInstallingItEndsAfterTheProbeAndMakesNoWorkFolder) {
  InstallWorld world;
  PipelineOptions options;
  options.install = false;
  EventLog log;
  const PipelineOutcome outcome = InstallPipeline::run(options, log.sink());
  EXPECT_EQ(outcome.kind, Kind::probed);
  EXPECT_EQ(log.lines.back(), "probed");
  EXPECT_FALSE(log.workFolder);
  // The probes have reached the routes by now, so the zero holds for package downloads alone.
  EXPECT_EQ(testing::downloadsOf(world.primaryPath) + testing::downloadsOf(world.mirrorPath), 0);
}

TEST(InstallPipeline, AFailureCarriesItsStepItsTextsAndItsErrorsValues) {
  InstallWorld world;
  // The release announces one byte more than the route serves, say 4097 for a package of 4096,
  // while the digest is right; only the size can be at fault.
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()) + 1,
               world.digest);
  EventLog log;
  const PipelineOutcome outcome = InstallPipeline::run({}, log.sink());
  ASSERT_EQ(outcome.kind, Kind::failed);
  // The two error fields are told apart: a failed download fills downloadError and leaves this one
  // empty.
  EXPECT_FALSE(outcome.installationError);
  ASSERT_TRUE(outcome.downloadError);
  ASSERT_NE(outcome.downloadError->as<DownloadError::SizeMismatch>(), nullptr);
  EXPECT_EQ(outcome.error.userText.key, LKey::errSize);
  EXPECT_TRUE(world.workDirs().empty());
}

// Nothing escapes a run: whatever throws on the way (here the one who listens, out of memory)
// becomes the outcome, and the work folder still goes.
TEST(InstallPipeline, AnErrorFromAnywhereIsTheOutcomeNeverAnException) {
  InstallWorld world;
  // The two moments lie on either side of the work folder's creation: Resolved comes before it,
  // Verified after it, when there is something to clean up.
  for (const int when : {0, 1}) {
    EventLog log;
    log.also = [when](const PipelineEvent& event) {
      if (when == 0 && std::holds_alternative<Resolved>(event)) throw std::bad_alloc();
      if (when == 1 && std::holds_alternative<Verified>(event)) throw std::runtime_error("listener broke");
    };
    PipelineOutcome outcome;
    EXPECT_NO_THROW(outcome = InstallPipeline::run({}, log.sink()));
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.error.userText.key, LKey::errGeneric);
    // An exception's own message is passed on as the description, while running out of memory gets
    // a fixed text.
    EXPECT_EQ(outcome.error.description, when == 0 ? "内存不足" : "listener broke");
    EXPECT_TRUE(world.workDirs().empty());
  }
}

// The first route's stop (the self-test's timer) cancels the download while it is on route 1.
TEST(InstallPipeline, TheFirstRoutesStopCancelsTheDownloadOnTheFirstRoute) {
  InstallWorld world;
  using namespace std::chrono_literals;
  // Small pieces with pauses keep the download going long enough for the stop to reach it.
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 64, .pieceGap = 50ms});
  // A single route, so any RouteStarted event is the one for route 1.
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  stop_source firstRoute;
  PipelineOptions options;
  // This token travels in the options; the run's own stop token is not passed, so the cancel can
  // come from here only.
  options.firstRouteStop = firstRoute.get_token();
  EventLog log;
  log.also = [&firstRoute](const PipelineEvent& event) {
    if (std::holds_alternative<RouteStarted>(event)) firstRoute.request_stop();
  };
  const PipelineOutcome outcome = InstallPipeline::run(options, log.sink());
  EXPECT_EQ(outcome.kind, Kind::cancelled);
  // The step shows that the cancel interrupted the transfer instead of waiting for the next step,
  // as it does after a finished download.
  EXPECT_EQ(outcome.step, PipelineStep::downloading);
  EXPECT_EQ(outcome.error.description, "已取消下载。");
  EXPECT_TRUE(world.workDirs().empty());
}

// A route whose probe answers only after the download has started still goes ahead of one that
// never answered: when the first route fails, the late one is taken and the silent one is never
// asked for the package.
TEST(InstallPipeline, ARouteAnsweringLateIsTriedBeforeASilentOne) {
  InstallWorld world;
  using namespace std::chrono_literals;
  const std::string wrong = world.routePath("wrong/Velmora-2.0.33.tar.xz");
  const std::string silent = world.routePath("silent/Velmora-2.0.33.tar.xz");
  const std::string late = world.routePath("late/Velmora-2.0.33.tar.xz");
  // Slow wrong bytes: it fails at the check, well after the late route has answered.
  std::string wrongBytes = world.packageBytes;
  // Inverting the last byte keeps the size and changes the digest, so the fault is found only
  // after the whole package has arrived.
  wrongBytes.back() = static_cast<char>(~wrongBytes.back());
  // A quarter of the size plus one gives four pieces: 1000 bytes go as 251, 251, 251 and 247. The
  // three pauses between them add up to 1.2 seconds, twice the late route's 600 ms.
  releaseService().route(wrong, {.body = wrongBytes, .pieceSize = wrongBytes.size() / 4 + 1, .pieceGap = 400ms});
  releaseService().route(silent, {.hang = true});
  releaseService().route(late, {.body = world.packageBytes, .delay = 600ms});
  // The silent route is listed before the late one, so keeping to the listed order would pick the
  // wrong one and fail the test.
  world.answer({{"github", wrong}, {"silent", silent}, {"late", late}},
               static_cast<std::int64_t>(world.packageBytes.size()), world.digest);

  Mirror secondRoute;
  EventLog log;
  log.also = [&secondRoute](const PipelineEvent& event) {
    // Remembers which route was taken second; the event log keeps only its number.
    if (const auto* route = std::get_if<RouteStarted>(&event); route && route->number == 2) secondRoute = route->route;
  };
  const PipelineOutcome outcome = InstallPipeline::run({}, log.sink());
  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_EQ(secondRoute.source, "Late");
  // The silent route would hang if asked, so the count shows that it was passed over, not tried
  // and abandoned.
  EXPECT_EQ(testing::downloadsOf(silent), 0);
  EXPECT_TRUE(world.workDirs().empty());
}

// With the cache on, a cancelled run leaves its partial package in the user's cache folder, and
// the next run continues from it, installs, and removes it.
TEST(InstallPipeline, ACancelledRunsPartialWaitsInTheCacheUntilARunInstalls) {
  InstallWorld world;
  using namespace std::chrono_literals;
  testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  // Moves the cache into the world's own folder, so the test neither finds nor leaves anything in
  // the user's.
  testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", (world.root / "cache").string());
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 64, .pieceGap = 50ms});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  // The folder's name carries both digest and size, so a partial of a different package is not
  // mistaken for this one; 4096 bytes would end it in "-4096".
  const fs::path holder = world.root / "cache" / "io.velmora.installer" /
                          ("partial-" + world.digest + "-" + std::to_string(world.packageBytes.size()));

  stop_source stop;
  EventLog first;
  first.also = [&stop](const PipelineEvent& event) {
    // 128 bytes are two pieces of 64: enough that something is there to keep, with the rest still
    // to come.
    if (const auto* progress = std::get_if<Progress>(&event); progress && progress->progress.received >= 128) {
      stop.request_stop();
    }
  };
  EXPECT_EQ(InstallPipeline::run({}, first.sink(), stop.get_token()).kind, Kind::cancelled);
  ASSERT_TRUE(fs::is_directory(holder));
  // Adds up the files in the folder, so the check does not depend on their names or number.
  std::uintmax_t kept = 0;
  for (const auto& entry : fs::directory_iterator(holder)) kept += fs::file_size(entry.path());
  EXPECT_GT(kept, 0u);
  // Less than the full size proves that the cancel really cut the download short.
  EXPECT_LT(kept, world.packageBytes.size());
  EXPECT_EQ(fs::status(holder).permissions() & fs::perms::all, fs::perms::owner_all);

  // The second run gets the same package without pauses. Its digest and size are unchanged, so it
  // looks in the same cache folder.
  releaseService().route(world.primaryPath, {.body = world.packageBytes});
  EventLog second;
  EXPECT_EQ(InstallPipeline::run({}, second.sink()).kind, Kind::installed);
  // Once the package is installed the partial has no further use, and its folder goes with it.
  EXPECT_FALSE(fs::exists(holder));
  EXPECT_TRUE(world.workDirs().empty());
}

// A package found wrong at the check leaves nothing in the cache for the next run to continue:
// neither the wrong bytes of the right size nor what a short answer left.
TEST(InstallPipeline, APackageFoundWrongLeavesNoPartialInTheCache) {
  InstallWorld world;
  testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  testing::ScopedEnvironment cacheHome("XDG_CACHE_HOME", (world.root / "cache").string());
  const auto size = static_cast<std::int64_t>(world.packageBytes.size());
  std::string wrongBytes = world.packageBytes;
  wrongBytes.back() = static_cast<char>(~wrongBytes.back());
  struct Wrong {
    const char* name;
    std::string body;
    std::int64_t announcedSize;
    LKey userText;
  };
  const Wrong cases[] = {{"wrong bytes", wrongBytes, size, LKey::errChecksum},
                         {"one byte short", world.packageBytes, size + 1, LKey::errSize}};
  for (const Wrong& wrong : cases) {
    releaseService().route(world.primaryPath, {.body = wrong.body});
    world.answer({{"github", world.primaryPath}}, wrong.announcedSize, world.digest);
    const fs::path holder = world.root / "cache" / "io.velmora.installer" /
                            ("partial-" + world.digest + "-" + std::to_string(wrong.announcedSize));
    bool cached = false;
    EventLog log;
    log.also = [&](const PipelineEvent& event) {
      if (std::holds_alternative<RouteStarted>(event)) cached = fs::is_directory(holder);
    };
    const PipelineOutcome outcome = InstallPipeline::run({}, log.sink());
    ASSERT_EQ(outcome.kind, Kind::failed) << wrong.name;
    EXPECT_EQ(outcome.error.userText.key, wrong.userText) << wrong.name;
    EXPECT_TRUE(cached) << wrong.name << ": the download did not go to the cache";
    EXPECT_FALSE(fs::exists(holder)) << wrong.name << ": its partial outlived the failed run";
    EXPECT_TRUE(world.workDirs().empty());
  }
}

// A slow but steady route takes as long as it needs: the total limit of a route (made short
// here) gives way to the no-data and low-speed rules, which end only a route that stalls.
TEST(InstallPipeline, ARouteThatKeepsDeliveringIsNeverCutByTotalTime) {
  using namespace std::chrono_literals;
  InstallWorld world;
  const std::size_t pieces = 10;
  // Ten pauses of 60 ms: the transfer lasts well past the limit, however fast the machine.
  releaseService().route(world.primaryPath, {.body = world.packageBytes,
                                             .pieceSize = world.packageBytes.size() / pieces + 1,
                                             .pieceGap = 60ms});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  PipelineOptions options;
  options.routeTimeLimit = 100ms;
  EventLog log;
  const PipelineOutcome outcome = InstallPipeline::run(options, log.sink());
  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_EQ(testing::downloadsOf(world.primaryPath), 1) << "the route was cut and asked again";
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "route 1 failed"), 0);
}

// The route answered, then the network went away before a byte of the package came (every
// answer to the download breaks off at once, the retries too): the run waits for the network,
// takes the route again and installs.
TEST(InstallPipeline, ANetworkLostBeforeTheFirstByteIsWaitedForAndTheRouteTakenAgain) {
  InstallWorld world;
  const testing::LocalHttpServer::Route brokenOff{.announcedLength = world.packageBytes.size()};
  releaseService().routeInTurn(world.primaryPath, {brokenOff, brokenOff, brokenOff, {.body = world.packageBytes}});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  EventLog log;
  const PipelineOutcome outcome = InstallPipeline::run({}, log.sink());
  ASSERT_EQ(outcome.kind, Kind::installed) << outcome.error.description;
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "route 1 started"), 2);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "route 1 failed"), 1);
}

// The computer is kept from idle sleep from the download's start to the end of placement, and
// let go however the run ends: installed, failed, cancelled, or ended by an error from anywhere.
TEST(InstallPipeline, KeepsTheComputerAwakeFromTheDownloadToThePlacementAndLetsGoOnEveryWayOut) {
  enum class End { installed, failed, cancelled, thrown };
  const struct {
    const char* name;
    End end;
    Kind kind;
  } cases[] = {
      {"installed", End::installed, Kind::installed},
      {"every route fails", End::failed, Kind::failed},
      {"cancelled while downloading", End::cancelled, Kind::cancelled},
      {"a listener throws after the check", End::thrown, Kind::failed},
  };
  const std::string held = "inhibit 1 idle|Velmora Installer|Downloading and installing Velmora|block";
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    InstallWorld world;
    const fs::path trace = world.root / "download-trace";
    testing::ScopedEnvironment tracing("VELMORA_DL_TRACE", trace.string());
    // What the installer has said about staying awake so far, in order.
    const auto awakeLines = [&trace] {
      std::ifstream in(trace);
      std::stringstream text;
      text << in.rdbuf();
      std::vector<std::string> lines;
      for (const std::string& line : testing::splitLines(text.str())) {
        const std::string said = testing::withoutTimestamp(line);
        if (said.rfind("stay awake: ", 0) == 0) lines.push_back(said);
      }
      return lines;
    };
    if (each.end == End::failed) {
      releaseService().route(world.primaryPath, {.status = 404, .headStatus = 200});
      releaseService().route(world.mirrorPath, {.status = 404, .headStatus = 200});
    }
    const testing::FakeLogind logind;
    PipelineOptions options;
    options.stayAwakeBus = logind.address();
    stop_source stop;
    std::vector<std::string> beforeDownload, atDownload, whilePlacing;
    EventLog log;
    log.also = [&](const PipelineEvent& event) {
      if (std::holds_alternative<Probed>(event)) beforeDownload = logind.reports();
      if (std::holds_alternative<RouteStarted>(event)) {
        atDownload = logind.reports();
        if (each.end == End::cancelled) stop.request_stop();
      }
      if (std::holds_alternative<PlacementProgress>(event)) whilePlacing = awakeLines();
      if (each.end == End::thrown && std::holds_alternative<Verified>(event)) {
        throw std::runtime_error("listener broke");
      }
    };
    const PipelineOutcome outcome = InstallPipeline::run(options, log.sink(), stop.get_token());

    EXPECT_EQ(outcome.kind, each.kind) << outcome.error.description;
    EXPECT_TRUE(beforeDownload.empty());
    EXPECT_EQ(atDownload, std::vector<std::string>{held});
    if (each.end == End::installed) {
      EXPECT_EQ(whilePlacing, std::vector<std::string>{"stay awake: held (Downloading and installing Velmora)"});
    }
    EXPECT_TRUE(logind.waitFor("released 1"));
    EXPECT_EQ(logind.reports(), (std::vector<std::string>{held, "released 1"}));
    EXPECT_EQ(awakeLines().back(), "stay awake: released");
  }
}

}  // namespace
}  // namespace velmora
