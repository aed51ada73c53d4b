/*
 * Runs the real installer binary with --help and with --version and checks its exit status and
 * both output streams. Display and platform variables are removed from its environment, so both
 * modes have to answer without a window.
 */
#include <gtest/gtest.h>

#include "support/RunProgram.h"

namespace velmora {
namespace {

// No display and no platform: a mode that tried to open the window could not succeed.
const std::map<std::string, std::optional<std::string>> kNoDisplay{
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};

TEST(HelpAndVersion, HelpListsTheModesAndStartsNothing) {
  const auto result = testing::runProgram(testing::installerExe(), {"--help"}, kNoDisplay);
  EXPECT_EQ(result.status, 0) << result.err;
  // rfind with position 0 matches only at the very start, so other output ahead of the usage line
  // fails the test.
  EXPECT_EQ(result.out.rfind("Usage: velmora-installer", 0), 0u) << result.out;
  for (const char* mode : {"--selftest", "--unattended", "--snapshot PATH", "--l10n", "--detect", "--version",
                           "--package FILE", "--target DIR", "--log FILE", "4 cancelled"}) {
    EXPECT_NE(result.out.find(mode), std::string::npos) << mode;
  }
  EXPECT_EQ(result.err, "");
}

TEST(HelpAndVersion, VersionPrintsTheVersion) {
  const auto result = testing::runProgram(testing::installerExe(), {"--version"}, kNoDisplay);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "velmora-installer " VELMORA_VERSION "\n");
}

}  // namespace
}  // namespace velmora
