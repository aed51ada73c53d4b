// A placement refused because the product runs; runs alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include "install/InstallFixtures.h"
#include "SelfTestInstallFixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(SelfTestInstall, APlacementRefusedWhileTheProductRunsEndsWithStatus1) {
  testing::SelfTestInstallFixture fixture;
  // The running copy lies outside the target folder, so the refusal cannot come from finding an
  // app already in place there.
  const fs::path running = fixture.root / "Elsewhere" / "Velmora.app";
  fs::create_directories(running / "Contents" / "MacOS");
  fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                           {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                           fixtures::PlistFormat::xml);
  // A copied sleep gives a harmless process whose executable sits at the product's path inside a
  // bundle with the product's identifier.
  fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
  // The child has to outlive run(): it sleeps for 300 seconds, and the object stays in scope until
  // the test ends.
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
