#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>

#include "ModelTestSupport.h"
#include "install/InstallFixtures.h"
#include "model/InstallerModel.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::ModelWorld;
using testing::releaseService;
using testing::runEventsUntil;
using testing::waitForRunToEnd;

const L10nText kCancelledDetail{LKey::detailCancelled, {}};

void expectCancelledAndClean(const InstallerModel& model, const ModelWorld& world) {
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  EXPECT_EQ(model.detail(), kCancelledDetail);
  EXPECT_FALSE(model.workDir());
  EXPECT_TRUE(world.workDirs().empty());
}

struct CancelCase {
  const char* name;
  Kind phase;  // cancel as soon as the run is here
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class CancelDuring : public ::testing::TestWithParam<CancelCase> {};

// Each step is made slow, the user cancels while it runs: the window says cancelled at once,
// nothing is left behind, no further route is asked, and the run winds down promptly.
TEST_P(CancelDuring, EndsCancelledAtOnceAndStaysSo) {
  const CancelCase c = GetParam();
  ModelWorld world;
  testing::SlowStep slow(world, c.phase);
  if (!slow.unavailable().empty()) GTEST_SKIP() << slow.unavailable();
  fs::create_directories(world.target / "Velmora.app");
  std::ofstream(world.target / "Velmora.app" / "earlier") << "the earlier installation";

  InstallerModel model;
  model.start();
  ASSERT_TRUE(runEventsUntil([&] { return model.phase().kind() == c.phase; }, 20s)) << caseName(model.phase().kind());
  if (c.phase == Kind::downloading) {
    ASSERT_TRUE(runEventsUntil([&] { return model.received() > 0; }, 20s));
  }
  const int downloadsBefore = testing::downloadsOf(world.mirrorPath) + testing::downloadsOf(world.primaryPath);
  model.cancel();
  expectCancelledAndClean(model, world);

  const auto cancelledAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForRunToEnd(model, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s) << "the step did not stop";
  expectCancelledAndClean(model, world);
  EXPECT_EQ(testing::downloadsOf(world.mirrorPath) + testing::downloadsOf(world.primaryPath), downloadsBefore)
      << "another route was asked";
  if (slow.otherVolume()) {
    EXPECT_TRUE(fs::is_empty(slow.otherVolume()->path())) << "the work folder was left";
  }
  std::ifstream earlier(world.target / "Velmora.app" / "earlier");
  EXPECT_TRUE(earlier.good()) << "the earlier installation was touched";
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelDuring,
                         ::testing::Values(CancelCase{"resolving", Kind::resolving},
                                           CancelCase{"probing", Kind::probing},
                                           CancelCase{"downloading", Kind::downloading},
                                           CancelCase{"extracting", Kind::extracting},
                                           CancelCase{"copying", Kind::copying}),
                         [](const auto& info) { return std::string(info.param.name); });

// The step fails by itself (tar complains and exits 1) just as the user cancels, so that the
// failure reaches the window after the cancel: the window stays cancelled. The stand-in tar
// fails only when told to, and the cancel comes once the run has ended but before the window
// has heard how, which is where the two cross.
TEST(ModelActions, TheUsersCancelWinsOverAFailureThatReachesTheWindowAfterIt) {
  ModelWorld world;
  const testing::ScopedEnvironment unpackAfterTheDownload("VELMORA_STREAMING", "0");
  const fs::path started = world.root / "tar-started";
  const fs::path fail = world.root / "tar-fail";
  ASSERT_EQ(::mkfifo(fail.c_str(), 0600), 0);
  ToolTable tools = systemToolTable();
  tools.tar.path = testing::writeScript(world.root / "bin", "tar",
                                        "echo started > '" + started.string() + "'\n"
                                        "read word < '" + fail.string() + "'\n"
                                        "echo 'tar: Unexpected EOF in archive' >&2\n"
                                        "exit 1")
                       .string();
  const ScopedToolTable failingTar(tools);

  InstallerModel model;
  model.start();
  ASSERT_TRUE(runEventsUntil([&] { return fs::exists(started) && model.phase().kind() == Kind::extracting; }, 30s))
      << caseName(model.phase().kind());
  std::ofstream(fail) << "now\n";
  // The run removes its work folder as its last act: from then on only the window's queue
  // holds its failure.
  ASSERT_TRUE(testing::eventually([&] { return world.workDirs().empty(); }));
  model.cancel();
  expectCancelledAndClean(model, world);

  ASSERT_TRUE(waitForRunToEnd(model, 20s));
  expectCancelledAndClean(model, world);
  EXPECT_FALSE(model.failureText()) << *model.failureText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.target / "Velmora.app")));
}

TEST(ModelActions, CancelWithoutARunOnlySaysCancelled) {
  ModelWorld world;
  InstallerModel model;
  model.cancel();
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  EXPECT_EQ(model.detail(), kCancelledDetail);
  EXPECT_FALSE(model.isRunning());
  model.cleanupWorkDir();
  model.cleanupWorkDir();  // twice: nothing to do
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
}

TEST(ModelActions, CancelAfterSuccessKeepsTheInstalledApplication) {
  ModelWorld world;
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::done);
  model.cancel();
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  EXPECT_EQ(model.detail(), kCancelledDetail);
  EXPECT_EQ(model.installedApp(), world.target / "Velmora.app");
  EXPECT_TRUE(fs::exists(world.target / "Velmora.app" / "Contents" / "Info.plist"));
}

TEST(ModelActions, StartDuringARunChangesNothing) {
  ModelWorld world;
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 64, .pieceGap = 20ms});
  const int asked = releaseService().hits("/device/v1/releases/latest");
  InstallerModel model;
  testing::PhaseRecorder recorder(model);
  // Started again from within the change to probing: a look from outside may miss that phase.
  std::optional<Kind> phaseAfterSecondStart;
  QObject::connect(&model, &InstallerModel::changed, [&] {
    if (phaseAfterSecondStart || model.phase().kind() != Kind::probing) return;
    model.start();
    phaseAfterSecondStart = model.phase().kind();
  });
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_TRUE(phaseAfterSecondStart) << "the run never probed";
  EXPECT_STREQ(caseName(*phaseAfterSecondStart), "probing");
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_EQ(recorder.phases(),
            (std::vector<std::string>{"detecting", "resolving", "probing", "downloading", "verifying", "extracting",
                                      "copying", "done"}));
  EXPECT_EQ(releaseService().hits("/device/v1/releases/latest"), asked + 1);
}

TEST(ModelActions, RetryStartsAFreshRunAfterAFailureAndAfterACancel) {
  ModelWorld world;
  world.answer({{"github", world.routePath("missing.tar.xz")}}, 100, std::nullopt);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::failed);
  const std::string archBefore = model.archDisplay();

  world.answerStandard();
  testing::PhaseRecorder recorder(model);
  model.retry();
  EXPECT_EQ(model.phase().kind(), Kind::detecting);
  EXPECT_FALSE(model.detail());
  EXPECT_EQ(model.archDisplay(), archBefore);  // until the new detection overwrites it
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done);
  EXPECT_EQ(recorder.phases().front(), "idle");

  model.cancel();
  model.retry();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase().kind(), Kind::done);
}

// A report of an earlier run that arrives after Retry must not move the new run's figures.
TEST(ModelActions, ReportsOfACancelledRunNeverReachTheNextRun) {
  ModelWorld world;
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 8, .pieceGap = 100ms});
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(runEventsUntil([&] { return model.received() > 0; }));
  // Reports keep coming while the main thread is busy: they wait in its queue.
  std::this_thread::sleep_for(800ms);
  model.cancel();
  // The new run waits for its answer, so any report now can only be the old run's.
  releaseService().route("/device/v1/releases/latest", {.hang = true});
  model.retry();
  ASSERT_TRUE(runEventsUntil([&] { return model.phase().kind() == Kind::resolving; }));
  runEventsUntil([] { return false; }, 1500ms);
  EXPECT_EQ(model.received(), 0);
  EXPECT_EQ(model.fraction(), 0.0);
  EXPECT_EQ(model.phase().kind(), Kind::resolving);
  model.cancel();
  releaseService().route("/device/v1/releases/latest", {});
  ASSERT_TRUE(waitForRunToEnd(model, 20s));
  EXPECT_TRUE(world.workDirs().empty());
}

TEST(ModelActions, CancelAndRetryFiftyTimesLeaveNothingBehind) {
  ModelWorld world;
  releaseService().route(world.primaryPath, {.body = world.packageBytes, .pieceSize = 16, .pieceGap = 50ms});
  releaseService().route(world.mirrorPath, {.body = world.packageBytes, .pieceSize = 16, .pieceGap = 50ms});
  InstallerModel model;
  // The model keeps the last route's downloader (and its threads) until the next run: every
  // cycle waits for a route to start, so each count sees one kept downloader.
  const auto cycle = [&] {
    model.retry();
    ASSERT_TRUE(runEventsUntil([&] { return model.phase().kind() == Kind::downloading && model.routeIndex(); }));
    model.cancel();
    EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  };
  cycle();
  ASSERT_TRUE(waitForRunToEnd(model));
  runEventsUntil([] { return false; }, 300ms);  // lets finished worker threads leave
  const int threads = testing::threadCount();
  const int descriptors = testing::openDescriptorCount();

  for (int i = 0; i < 50; ++i) cycle();
  ASSERT_TRUE(waitForRunToEnd(model, 30s));
  EXPECT_TRUE(runEventsUntil([&] { return testing::threadCount() <= threads; }, 10s))
      << testing::threadCount() << " threads, " << threads << " before";
  // The release service runs in this process: its side of an aborted transfer closes once it
  // notices, so the count is given time to settle too.
  EXPECT_TRUE(runEventsUntil([&] { return testing::openDescriptorCount() <= descriptors; }, 10s))
      << testing::openDescriptorCount() << " descriptors, " << descriptors << " before";
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
}

}  // namespace
}  // namespace velmora
