// The administrator's copy cannot be stopped once the password has been given: a cancel that
// comes while it runs neither removes the work folder it copies from nor turns its success into
// "cancelled". The target is read-only for everyone, root included; the stand-in for the
// password prompt makes it writable for just the length of the script (in this test's private
// mount namespace), ignores SIGTERM as a root process would, and takes its time first.
#include <gtest/gtest.h>

#include <fstream>

#include "FaultWorld.h"
#include "install/InstallFixtures.h"
#include "model/ModelTestSupport.h"
#include "support/Eventually.h"

namespace velmora::faults {
namespace {

using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;

// A fault world whose target is read-only for everyone, root included.
FaultRow readOnlyTarget(const char* name) {
  return {.name = name,
          .package = [](const fs::path& archive, const fs::path&) { fixtures::makePackage(archive, {}); },
          .local = Local::targetReadOnly};
}

// The stand-in for the password prompt: the target is writable for just the length of the
// administrator's script (in this test's private mount namespace); `before` and `after` run
// around it.
ToolTable standInPrompt(const FaultWorld& world, const std::string& before, const std::string& after) {
  ToolTable tools = systemToolTable();
  const fs::path prompt = testing::writeScript(
      world.root / "bin", "prompt",
      before +
      "mount -o remount,rw '" + world.target.string() + "' || exit 90\n"
      "/bin/sh -c \"$1\"; status=$?\n"
      "mount -o remount,ro '" + world.target.string() + "'\n" +
      after +
      "exit $status\n");
  tools.elevation.command = {prompt.string(), {}, {}};
  tools.elevation.form = ElevationForm::shellScript;
  return tools;
}

TEST(AdministratorPlacement, ACancelDuringTheCopyKeepsItsFolderAndItsSuccess) {
  const FaultRow row = readOnlyTarget("SlowAdministratorCopy");
  if (const std::string reason = FaultWorld::cannotRun(row); !reason.empty()) GTEST_SKIP() << reason;
  FaultWorld world(row);
  const fs::path started = world.root / "prompt-started";
  const ScopedToolTable fake(standInPrompt(world,
                                           "trap '' TERM\n"
                                           "echo yes > '" + started.string() + "'\n"
                                           "sleep 1\n",
                                           ""));
  const auto environment = world.modelEnvironment();

  InstallerModel model;
  model.start();
  ASSERT_TRUE(testing::runEventsUntil([&] { return fs::exists(started); }, 60s)) << caseName(model.phase().kind());
  model.cancel();
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  ASSERT_TRUE(testing::waitForRunToEnd(model, 60s));

  EXPECT_EQ(model.phase().kind(), Kind::done) << model.failureText().value_or("");
  EXPECT_EQ(model.installedApp(), world.target / "Velmora.app");
  std::ifstream plist(world.target / "Velmora.app" / "Contents" / "Info.plist");
  const std::string placed((std::istreambuf_iterator<char>(plist)), std::istreambuf_iterator<char>());
  EXPECT_NE(placed.find("2.0.33"), std::string::npos) << "the earlier installation is still in place";
  world.expectNothingLostOrLeft(true);
}

// Once the administrator's script has begun, the prompt that runs it is never signalled: on
// macOS its root child cannot be stopped, and a signal would only cut the prompt loose from it.
TEST(AdministratorPlacement, TheRunningScriptsPromptIsNeverSignalled) {
  const FaultRow row = readOnlyTarget("AdministratorScriptRunning");
  if (const std::string reason = FaultWorld::cannotRun(row); !reason.empty()) GTEST_SKIP() << reason;
  FaultWorld world(row);
  const fs::path copied = world.root / "script-ran";
  const fs::path signalled = world.root / "prompt-signalled";
  const ScopedToolTable fake(standInPrompt(world,
                                           "trap 'echo TERM >> \"" + signalled.string() + "\"' TERM INT\n",
                                           "echo yes > '" + copied.string() + "'\n"
                                           "sleep 1\n"));
  const auto environment = world.modelEnvironment();

  InstallerModel model;
  model.start();
  ASSERT_TRUE(testing::runEventsUntil([&] { return fs::exists(copied); }, 60s)) << caseName(model.phase().kind());
  model.cancel();
  ASSERT_TRUE(testing::waitForRunToEnd(model, 60s));

  EXPECT_FALSE(fs::exists(signalled)) << "the prompt was signalled after its script had begun";
  EXPECT_EQ(model.phase().kind(), Kind::done) << model.failureText().value_or("");
  world.expectNothingLostOrLeft(true);
}

}  // namespace
}  // namespace velmora::faults
