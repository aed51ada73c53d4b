// A placement refused because the product runs; runs alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include "install/InstallFixtures.h"
#include "SelfTestInstallFixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A process that looks like the running product, for as long as the object lives.
struct RunningProduct {
  explicit RunningProduct(const fs::path& running) : child(prepare(running), {"300"}) {}
  static fs::path prepare(const fs::path& running) {
    fs::create_directories(running / "Contents" / "MacOS");
    fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                             {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                             fixtures::PlistFormat::xml);
    fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
    return running / "Contents" / "MacOS" / "Velmora";
  }
  testing::RunningChild child;
};

TEST(Unattended, APlacementRefusedWhileTheProductRunsEndsWithStatus3) {
  testing::SelfTestInstallFixture fixture;
  const RunningProduct product(fixture.root / "Elsewhere" / "Velmora.app");
  const auto result = testing::runProgram(testing::installerExe(), {"--unattended"}, fixture.environment());
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  const auto lines = testing::splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "velmora-installer: failed: Velmora is running. Quit it and try again.");
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
}

TEST(SelfTestInstall, APlacementRefusedWhileTheProductRunsEndsWithStatus1) {
  testing::SelfTestInstallFixture fixture;
  const fs::path running = fixture.root / "Elsewhere" / "Velmora.app";
  fs::create_directories(running / "Contents" / "MacOS");
  fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                           {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                           fixtures::PlistFormat::xml);
  fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
  const testing::RunningChild child(running / "Contents" / "MacOS" / "Velmora", {"300"});

  const auto result = fixture.run();
  EXPECT_EQ(result.status, 1) << result.out;
  const auto lines = testing::SelfTestInstallFixture::installLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "install       : FAILED Velmora.app 正在运行，请先退出 Velmora 再安装。");
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
  EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
}

}  // namespace
}  // namespace velmora
