#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <limits>
#include <thread>

#include "InstallFixtures.h"
#include "install/InstallError.h"
#include "install/Unpacking.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kMiB = 1024 * 1024;

// tar stand-ins that keep running: the limit or a stop has to end them.
class Unpacking : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path folder = root / "extracted";
  fs::path archive = root / "Velmora.tar.xz";
  fs::path helper = root / "helper.pid";
  fs::path started = root / "started";

  void SetUp() override {
    fs::create_directories(folder);
    testing::writeBytes(archive, {'x'});
  }

  // Called as tar: archive "-C" folder. Writes `bytes` into the folder, then waits.
  ToolTable tarWriting(std::size_t bytes) {
    ToolTable tools = systemToolTable();
    tools.tar = {
        testing::writeScript(root / "bin", "tar",
                             "head -c " + std::to_string(bytes) +
                                 " /dev/zero > \"$3/unpacked\"\n"
                                 "sleep 600 & echo $! > '" +
                                 helper.string() + "'\necho yes > '" + started.string() + "'\nwait")
            .string(),
        {},
        {}};
    return tools;
  }

  InstallError failure(std::int64_t limit, std::stop_token stop = {}) {
    try {
      Installer::unpackArchive(archive, folder, limit, stop);
    } catch (const InstallError& e) {
      return e;
    }
    throw std::logic_error("unpacking did not fail");
  }

  void expectHelperGone() {
    const pid_t pid = testing::pidWrittenTo(helper);
    EXPECT_TRUE(testing::eventually([&] { return testing::processGone(pid); }));
  }
};

TEST_F(Unpacking, PassingTheLimitStopsTarAndEmptiesTheFolder) {
  const ScopedToolTable tools(tarWriting(4 * kMiB));
  const auto error = failure(1 * kMiB);
  EXPECT_EQ(error.errorDescription(),
            "解压失败：解压出的内容超过上限 1048576 字节（安装包的 20 "
            "倍，或可用空间减去余量），已停止解压");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  expectHelperGone();
}

TEST_F(Unpacking, AStopEndsTarAsACancel) {
  const ScopedToolTable tools(tarWriting(1));
  std::stop_source stop;
  std::jthread stopper([&] {
    if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
  });
  EXPECT_THROW(Installer::unpackArchive(archive, folder, 64 * kMiB, stop.get_token()), Cancelled);
  expectHelperGone();
}

TEST(UnpackLimit, IsTwentyTimesThePackageAtLeast64MiBWithinTheFreeSpaceLessAMargin) {
  testing::TempDir folder;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
  const auto room = static_cast<std::int64_t>(info.f_bavail * info.f_frsize) - 128 * kMiB;
  if (room < 400 * kMiB) GTEST_SKIP() << "too little free space to tell the rules apart";
  EXPECT_EQ(Installer::unpackLimit(0, folder.path()), 64 * kMiB);
  EXPECT_EQ(Installer::unpackLimit(3 * kMiB, folder.path()), 64 * kMiB);
  EXPECT_EQ(Installer::unpackLimit(10 * kMiB, folder.path()), 200 * kMiB);
  EXPECT_EQ(Installer::unpackLimit(std::numeric_limits<std::int64_t>::max(), folder.path()), room);
}

}  // namespace
}  // namespace velmora
