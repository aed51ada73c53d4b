/*
 * Writes an application bundle into a temporary folder and checks what Installer::verifySignature
 * makes of it: nullopt for a pass, otherwise a warning text that may be empty. Intact, altered and
 * unsigned bundles are judged with the system tool table. For a silent, absent or hanging checker,
 * a ScopedToolTable replaces the codesign entry while that object lives. A stop comes out as a
 * Cancelled exception, not as a warning.
 */
#include <gtest/gtest.h>

#include <thread>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class VerifySignature : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path app = root / "Velmora.app";
  fs::path executable = app / "Contents" / "MacOS" / "Velmora";

  void writeApp(bool sign) {
    fixtures::BundleRecipe recipe;
    recipe.executable.sign = sign;
    fixtures::writeBundle(app, recipe);
  }
};

TEST_F(VerifySignature, PassesWhenEveryPageMatchesItsCodeDirectory) {
  writeApp(true);
  EXPECT_EQ(Installer::verifySignature(app), std::nullopt);
}

TEST_F(VerifySignature, WarnsAboutAChangedByteOrAMissingSignature) {
  writeApp(true);
  // Changed after signing, so the page no longer matches the hash recorded for it.
  testing::flipByte(executable, 0x4100);
  const auto tampered = Installer::verifySignature(app);
  ASSERT_TRUE(tampered.has_value());
  EXPECT_NE(tampered->find("hash mismatch"), std::string::npos) << *tampered;

  writeApp(false);
  const auto unsigned_ = Installer::verifySignature(app);
  ASSERT_TRUE(unsigned_.has_value());
  EXPECT_NE(unsigned_->find("not signed"), std::string::npos) << *unsigned_;
}

TEST_F(VerifySignature, ASilentFailureIsStillAWarning) {
  writeApp(true);
  ToolTable tools = systemToolTable();
  tools.codesign = {testing::writeScript(root / "bin", "codesign", "exit 1").string(), {}, {}};
  const ScopedToolTable fake(tools);
  // The script prints nothing, so the warning is an empty string inside an engaged optional. A
  // caller has to test has_value(), not whether the text is empty.
  EXPECT_EQ(Installer::verifySignature(app), std::optional<std::string>(""));
}

TEST_F(VerifySignature, ACheckerThatCannotStartGivesTheFixedWarning) {
  writeApp(true);
  ToolTable tools = systemToolTable();
  tools.codesign.path = (root / "no-such-checker").string();
  const ScopedToolTable fake(tools);
  EXPECT_EQ(Installer::verifySignature(app), std::optional<std::string>("无法调用 codesign 自检"));
}

TEST_F(VerifySignature, AStopEndsTheCheckAsACancel) {
  writeApp(true);
  const fs::path started = root / "started";
  ToolTable tools = systemToolTable();
  // The marker file is written first, so the stop arrives while the checker is running. exec then
  // turns the shell into sleep, leaving one process to end instead of a shell with a child.
  tools.codesign = {testing::writeScript(root / "bin", "codesign",
                                         "echo yes > '" + started.string() + "'\nexec sleep 600")
                        .string(),
                    {},
                    {}};
  const ScopedToolTable fake(tools);
  stop_source stop;
  jthread stopper([&] {
    if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
  });
  try {
    Installer::verifySignature(app, stop.get_token());
    ADD_FAILURE() << "the check was not cancelled";
  } catch (const Cancelled&) {
  }
}

}  // namespace
}  // namespace velmora
