// Starts a process from a bundle that carries one of the product's identifiers; runs alone
// (see CMakeLists.txt).
#include <gtest/gtest.h>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/ToolTable.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs with each product identifier in turn. The running copy lies in Elsewhere, away from the
// target, so a refusal has to come from the identifier and not from the path about to be replaced.
class RunningApp : public ::testing::TestWithParam<std::string> {
 protected:
  testing::TempDir root;
  fs::path running = root / "Elsewhere" / "Velmora.app";
  fs::path source = root / "work" / "extracted" / "Velmora.app";
  fs::path target = root / "Applications";
  fs::path toolRan = root / "tool-ran";

  void SetUp() override {
    fs::create_directories(running / "Contents" / "MacOS");
    fixtures::writeInfoPlist(
        running / "Contents" / "Info.plist",
        {{"CFBundleIdentifier", GetParam()}, {"CFBundleExecutable", "Velmora"}},
        fixtures::PlistFormat::binary);
    // A copy of sleep acts as the bundle's executable: the process starts from inside the bundle
    // and lives as long as its argument says.
    fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
    fixtures::writeBundle(source, {});
    fixtures::writeBundle(target / "Velmora.app", {});
  }

  // Tools that leave a mark when they run at all.
  ToolTable markingTools() {
    ToolTable tools = systemToolTable();
    const auto mark =
        testing::writeScript(root / "bin", "mark", "touch '" + toolRan.string() + "'");
    tools.copy = {mark.string(), {}, {}};
    tools.elevation.command = {mark.string(), {}, {}};
    return tools;
  }
};

TEST_P(RunningApp, IsSeenWhileItsProcessLives) {
  testing::RunningChild child(running / "Contents" / "MacOS" / "Velmora", {"300"});
  EXPECT_TRUE(Installer::isRunning(GetParam()));
  // A longer identifier with the same beginning must not match, so comparing prefixes would fail
  // here.
  EXPECT_FALSE(Installer::isRunning(GetParam() + ".helper"));
  EXPECT_FALSE(Installer::isRunning("com.example.other"));
  // stop() kills and reaps the child, so the check that follows sees no leftover of it.
  child.stop();
  EXPECT_FALSE(Installer::isRunning(GetParam()));
}

TEST_P(RunningApp, RefusesPlacementBeforeTouchingAnything) {
  // The child is a local, so it ends before the fixture removes the folder its executable lies in.
  const testing::RunningChild child(running / "Contents" / "MacOS" / "Velmora", {"300"});
  const ScopedToolTable tools(markingTools());
  // Taken after markingTools() has written its script into root; otherwise that script would count
  // as a change.
  const auto before = testing::treeContents(root.path());
  for (const bool needsPrivilege : {false, true}) {
    int progressCalls = 0;
    try {
      Installer::install({source, target / "Velmora.app", needsPrivilege},
                         [&](double) { ++progressCalls; });
      ADD_FAILURE() << "placed while the product runs";
    } catch (const InstallError& e) {
      EXPECT_EQ(e.kind(), InstallError::Case::runningApp);
      EXPECT_EQ(e.errorDescription(), "Velmora.app 正在运行，请先退出 Velmora 再安装。");
    }
    EXPECT_EQ(progressCalls, 0);
  }
  // Neither path may reach a tool: both the copy and the elevation command would have created this
  // file.
  EXPECT_FALSE(fs::exists(toolRan));
  EXPECT_EQ(testing::treeContents(root.path()), before);
}

// Either identifier in a running bundle has to block the placement.
INSTANTIATE_TEST_SUITE_P(EitherIdentifier, RunningApp,
                         ::testing::Values("com.orvanta.desktop", "com.velmora.desktop"));

}  // namespace
}  // namespace velmora
