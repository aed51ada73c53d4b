// Closing the installer window in every phase of a run: the run stops, is waited for before
// anything is destroyed, and leaves nothing behind; nothing scheduled against the window fires
// after it is gone. Run under the address and thread sanitizers by scripts/sanitize.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "launch/AppDelegate.h"
#include "model/ModelTestSupport.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::ModelWorld;
using testing::runEventsUntil;

class ClosingTheWindow : public ::testing::TestWithParam<Kind> {};

TEST_P(ClosingTheWindow, StopsTheRunWaitsForItAndLeavesNothing) {
  const Kind phase = GetParam();
  ModelWorld world;
  testing::SlowStep slow(world, phase);
  if (!slow.unavailable().empty()) GTEST_SKIP() << slow.unavailable();
  // Captures due after the window has gone must never be taken.
  const fs::path captures = world.root / "captures";
  fs::create_directories(captures);
  const testing::ScopedEnvironment shots("VELMORA_WINDOW_SHOT", (captures / "shot-%d.png").string() + ",3:4");
  fs::create_directories(world.target / "Velmora.app");
  std::ofstream(world.target / "Velmora.app" / "earlier") << "the earlier installation";

  const auto launchedAt = std::chrono::steady_clock::now();
  {
    AppDelegate delegate;
    delegate.didFinishLaunching();
    InstallerModel& model = delegate.model();
    ASSERT_TRUE(runEventsUntil([&] { return model.phase().kind() == phase; }, 20s)) << caseName(model.phase().kind());
    if (phase == Kind::downloading) {
      ASSERT_TRUE(runEventsUntil([&] { return model.received() > 0; }, 20s));
    }

    delegate.window()->close();
    EXPECT_EQ(model.phase().kind(), Kind::cancelled);
    const auto closedAt = std::chrono::steady_clock::now();
    delegate.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 10s) << "the step did not stop";
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(delegate.window(), nullptr);
    EXPECT_TRUE(world.workDirs().empty());
    if (slow.otherVolume()) {
      EXPECT_TRUE(fs::is_empty(slow.otherVolume()->path())) << "the work folder was left";
    }
  }
  ASSERT_LT(std::chrono::steady_clock::now() - launchedAt, 3s) << "too slow to close before the first capture";
  // Whatever the run or the window still had queued is gone with them.
  runEventsUntil([&] { return std::chrono::steady_clock::now() - launchedAt > 4500ms; }, 10s);
  EXPECT_TRUE(fs::is_empty(captures)) << "a capture was taken after the window had gone";
  EXPECT_TRUE(fs::exists(world.target / "Velmora.app" / "earlier")) << "the earlier installation was touched";
}

INSTANTIATE_TEST_SUITE_P(Phases, ClosingTheWindow,
                         ::testing::Values(Kind::resolving, Kind::probing, Kind::downloading, Kind::extracting,
                                           Kind::copying),
                         [](const auto& info) { return std::string(caseName(info.param)); });

}  // namespace
}  // namespace velmora
