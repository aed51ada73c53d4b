// A cancel in every step of a run. The model's are in tests/model (InstallerModelCancelTest:
// resolving, probing, downloading, unpacking, copying; fifty cancel-and-retry cycles); the
// self-test's download is cancelled in tests/diagnostics (--cancel-after, SIGINT, SIGTERM).
// Here: the self-test's other steps, cancelled by SIGINT as Ctrl-C does, and the model during
// the signature check. A slow step is a real tool behind a wrapper that first sleeps; for the
// self-test, which runs the system's tools, the wrapper is bind-mounted over the tool in this
// process's own mount namespace.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "FaultWorld.h"
#include "install/InstallFixtures.h"
#include "model/InstallerModel.h"
#include "model/ModelTestSupport.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"

namespace velmora::faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class SlowTool { none, tar, codesign, copy };

// The step's real tool, made to sleep 30 s before it runs; `started` appears when it is called.
fs::path slowWrapper(const fs::path& dir, const std::string& realTool, const fs::path& started) {
  const fs::path real = dir / ("real-" + fs::path(realTool).filename().string());
  fs::create_directories(dir);
  fs::copy_file(realTool, real);
  return testing::writeScript(
      dir, "slow-" + fs::path(realTool).filename().string(),
      "echo started > '" + started.string() + "'\n/bin/sleep 30\nexec '" + real.string() + "' \"$@\"");
}

std::string& toolPath(ToolTable& tools, SlowTool tool) {
  switch (tool) {
    case SlowTool::tar:
      return tools.tar.path;
    case SlowTool::codesign:
      return tools.codesign.path;
    case SlowTool::copy:
    case SlowTool::none:
      break;
  }
  return tools.copy.path;
}

struct SelfTestCancelPoint {
  std::string name;
  std::vector<std::string> service;
  SlowTool slowTool = SlowTool::none;
  std::string begun;  // without a slow tool: the report line printed just before the step
  std::string lastLine;
  // Unpacking then starts only after the download, as the step is meant to be caught alone.
  bool unpackAfterDownload = false;
  // The run must end this soon after the signal: well before the step would end by itself
  // (the service allows 8 s per host, the probe 6 s; the wrappers sleep 30 s).
  std::chrono::seconds within;
};

void PrintTo(const SelfTestCancelPoint& point, std::ostream* out) { *out << point.name; }

const std::string kToolCancelled = "install       : FAILED 已取消安装。";

// clang-format off
const SelfTestCancelPoint kSelfTestCancelPoints[] = {
    {"Resolving", {"--fault", "service,hang"}, SlowTool::none, "  translated  : ", "  winner      : nil", false, 6s},
    {"Probing", {"--routes", "2", "--fault", "route=1,method=HEAD,hang", "--fault", "route=2,method=HEAD,hang"},
     SlowTool::none, "  sha256      : ", "  winner      : ", false, 4s},
    {"Unpacking", {}, SlowTool::tar, {}, kToolCancelled, true, 10s},
    {"CheckingTheSignature", {}, SlowTool::codesign, {}, kToolCancelled, false, 10s},
    {"Copying", {}, SlowTool::copy, {}, kToolCancelled, false, 10s},
};
// clang-format on

class SelfTestCancel : public ::testing::TestWithParam<SelfTestCancelPoint> {};

TEST_P(SelfTestCancel, EndsCancelledPromptlyAndLosesNothing) {
  const SelfTestCancelPoint& point = GetParam();
  const FaultRow row{.name = point.name,
                     .package = [](const fs::path& archive, const fs::path&) { fixtures::makePackage(archive, {}); },
                     .service = point.service};
  if (point.slowTool != SlowTool::none && !testing::mountsUnavailable().empty()) {
    GTEST_SKIP() << "the slow tool is bind-mounted over the system's: " << testing::mountsUnavailable();
  }
  FaultWorld world(row);
  const fs::path started = world.root / "tool-started";
  std::optional<testing::ScopedMount> slowTool;
  if (point.slowTool != SlowTool::none) {
    ToolTable tools = systemToolTable();
    const std::string& real = toolPath(tools, point.slowTool);
    slowTool.emplace(testing::ScopedMount::bind(slowWrapper(world.root / "bin", real, started), real));
  }

  auto environment = world.selfTestEnvironment();
  if (point.unpackAfterDownload) environment["VELMORA_STREAMING"] = "0";
  // A copy happens only between two file systems (on one the bundle is moved): the work folder
  // gets one of its own.
  const fs::path separateTmp = world.root / "separate-tmp";
  std::optional<testing::ScopedMount> separateVolume;
  if (point.slowTool == SlowTool::copy) {
    fs::create_directories(separateTmp);
    // Roomy: unpacking keeps a margin of free space.
    separateVolume.emplace(testing::ScopedMount::tmpfs(separateTmp, std::uint64_t{1} << 30));
    environment["TMPDIR"] = separateTmp.string();
  }
  testing::BackgroundProgram selfTest(testing::installerExe(), {"--selftest", "--install"}, environment);
  if (point.slowTool == SlowTool::none) {
    ASSERT_TRUE(testing::eventually([&] { return selfTest.out().find(point.begun) != std::string::npos; }, 30s))
        << selfTest.out();
  } else {
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }, 30s)) << selfTest.out();
  }
  const auto signalled = Clock::now();
  selfTest.signal(SIGINT);
  const testing::ProgramResult result = selfTest.waitAtMost(60s);
  const auto took = Clock::now() - signalled;

  EXPECT_EQ(result.status, 2) << result.out << result.err;
  const std::vector<std::string> tail = reportTail(result.out);
  ASSERT_FALSE(tail.empty()) << result.out;
  EXPECT_EQ(tail.front().rfind(point.lastLine, 0), 0u) << "last line: " << tail.front();
  EXPECT_LT(took, point.within) << "the step was not stopped";
  world.expectNothingLostOrLeft(false);
  if (separateVolume) {
    EXPECT_TRUE(fs::is_empty(separateTmp)) << "the work folder was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SelfTestCancel, ::testing::ValuesIn(kSelfTestCancelPoints),
                         [](const auto& info) { return info.param.name; });

// The window's phase stays "extracting" while the signature is checked; a cancel there ends the
// run at once, before anything is placed.
TEST(ModelCancel, DuringTheSignatureCheck) {
  const FaultRow row{.name = "CheckingTheSignature",
                     .package = [](const fs::path& archive, const fs::path&) { fixtures::makePackage(archive, {}); }};
  FaultWorld world(row);
  const fs::path started = world.root / "tool-started";
  ToolTable tools = systemToolTable();
  tools.codesign.path = slowWrapper(world.root / "bin", tools.codesign.path, started).string();
  const ScopedToolTable slowSignatureCheck(tools);
  const auto environment = world.modelEnvironment();

  InstallerModel model;
  model.start();
  ASSERT_TRUE(testing::runEventsUntil([&] { return fs::exists(started); }, 30s)) << caseName(model.phase().kind());
  const auto cancelled = Clock::now();
  model.cancel();
  EXPECT_EQ(model.phase().kind(), InstallPhase::Kind::cancelled);
  ASSERT_TRUE(testing::waitForRunToEnd(model, 60s));
  EXPECT_LT(Clock::now() - cancelled, 10s) << "the signature check was not stopped";
  EXPECT_EQ(model.phase().kind(), InstallPhase::Kind::cancelled);
  EXPECT_EQ(model.detail(), (L10nText{LKey::detailCancelled, {}}));
  EXPECT_FALSE(model.workDir());
  world.expectNothingLostOrLeft(false);
}

}  // namespace
}  // namespace velmora::faults
