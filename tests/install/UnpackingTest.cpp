#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "InstallFixtures.h"
#include "install/InstallError.h"
#include "install/UnpackedSize.h"
#include "install/Unpacking.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"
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

  InstallError failure(Installer::UnpackLimit limit, stop_token stop = {},
                       std::optional<fs::path> package = std::nullopt) {
    try {
      Installer::unpackArchive(package.value_or(archive), folder, limit, stop);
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
            "解压失败：解压出的内容超过上限 1048576 字节（安装包的 20 倍，至少 64 MiB），已停止解压");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  expectHelperGone();
}

// A nearly full disk is no bomb: the text says how much room there was.
TEST_F(Unpacking, ALimitSetByTheFreeSpaceSaysTheDiskIsTooFull) {
  const ScopedToolTable tools(tarWriting(4 * kMiB));
  const auto error = failure(Installer::UnpackLimit(1 * kMiB, 129 * kMiB));
  EXPECT_EQ(error.errorDescription(),
            "解压失败：磁盘空间不足：工作文件夹所在的磁盘只有 135266304 字节可用，解压须留出 134217728 "
            "字节余量，最多只能写入 1048576 字节，解压出的内容已超过，已停止解压");
  EXPECT_TRUE(fs::is_empty(folder));
  expectHelperGone();
}

// The zeros lie below folders whose absolute path is longer than any path the system takes.
TEST_F(Unpacking, ABombBelowAPathPastPathMaxStopsAtTheLimit) {
  fixtures::PackageRecipe recipe;
  recipe.hostility = fixtures::Hostility::deepBomb;
  recipe.bombBytes = 32 * kMiB;
  const fs::path deep = testing::writePackage(root.path(), "Deep.tar.xz", recipe);
  ASSERT_GT(fs::absolute(folder).string().size() + 1 + fixtures::kDeepMemberName, std::size_t{PATH_MAX});
  const auto error = failure(1 * kMiB, {}, deep);
  EXPECT_EQ(error.kind(), InstallError::Case::extractFailed);
  EXPECT_NE(error.errorDescription().find("超过上限 1048576 字节"), std::string::npos) << error.errorDescription();
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(testing::childProcesses().empty());
}

// Whatever cannot be measured cannot be bounded: tar is stopped, nothing is kept.
TEST_F(Unpacking, AFolderThatCannotBeMeasuredStopsTar) {
  ToolTable tools = systemToolTable();
  tools.tar = {testing::writeScript(root / "bin", "tar",
                                    "rmdir \"$3\" && echo > \"$3\"\n"
                                    "sleep 5 & echo $! > '" + helper.string() + "'\nwait")
                   .string(),
               {},
               {}};
  const ScopedToolTable fake(tools);
  const auto error = failure(64 * kMiB);
  EXPECT_EQ(error.kind(), InstallError::Case::extractFailed);
  EXPECT_TRUE(error.errorDescription().starts_with("解压失败：无法测量解压出的内容（cannot open "))
      << error.errorDescription();
  // The watch looks either between the two steps of the fake tar or after both: a folder gone
  // and a file in its place are both what cannot be measured.
  const bool gone = error.errorDescription().find("No such file or directory") != std::string::npos;
  const bool replaced = error.errorDescription().find("Not a directory") != std::string::npos;
  EXPECT_TRUE(gone || replaced) << error.errorDescription();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  expectHelperGone();
}

TEST_F(Unpacking, AStopEndsTarAsACancel) {
  const ScopedToolTable tools(tarWriting(1));
  stop_source stop;
  jthread stopper([&] {
    if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
  });
  EXPECT_THROW(Installer::unpackArchive(archive, folder, 64 * kMiB, stop.get_token()), Cancelled);
  expectHelperGone();
}

// Far deeper than the folders the walk holds open, with a folder still to walk beside each one
// on the way down: coming back up, each must be opened again by name. Short names keep the
// paths short enough for a walk by path to give the figure to compare.
TEST(UnpackedSize, MeasuresATreeDeeperThanTheFoldersItHoldsOpen) {
  testing::TempDir root;
  fs::path level = root / "tree";
  for (int depth = 0; depth < 200; ++depth) {
    fs::create_directories(level / "b");
    std::ofstream(level / "b" / "f") << std::string(static_cast<std::size_t>(depth) * 7, 'x');
    std::ofstream(level / "g") << "x";
    level /= "a";
  }
  fs::create_directories(level);
  std::int64_t byPath = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "tree")) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    byPath += std::max<std::int64_t>({info.st_size, info.st_blocks * 512, 512});
  }
  EXPECT_EQ(unpackedSize(root / "tree"), byPath);
}

// A big tree earns a long pause between two walks; a folder that meanwhile takes up room fast
// on its volume is measured at once instead of at the end of the pause.
TEST(UnpackedSizeWatch, AFolderTakingUpRoomFastIsMeasuredAtOnce) {
  using Clock = std::chrono::steady_clock;
  // The watch learns of the big file from its volume's free space: on a shared volume, what
  // other programs free meanwhile hides it. A tmpfs that nothing else fills is quiet.
  std::optional<testing::ScopedEnvironment> onShm;
  if (fs::is_directory("/dev/shm")) onShm.emplace("TMPDIR", "/dev/shm");
  const testing::TempDir root;
  onShm.reset();
  for (int folder = 0; folder < 40; ++folder) {
    const fs::path many = root / "many" / std::to_string(folder);
    fs::create_directories(many);
    for (int file = 0; file < 1000; ++file) std::ofstream(many / std::to_string(file));
  }
  const auto walkStarted = Clock::now();
  const std::int64_t size = unpackedSize(root.path());
  const auto walk = Clock::now() - walkStarted;
  if (walk * 16 < std::chrono::seconds(1)) GTEST_SKIP() << "the tree is measured too fast here for the pause to show";

  stop_source trip;
  const UnpackedSizeWatch watch(root.path(), size + 8 * 1024 * 1024, trip);
  std::this_thread::sleep_for(3 * walk);  // the first walk is done, the long pause has begun
  {
    std::ofstream big(root / "big", std::ios::binary);
    const std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 32; ++i) big << block;
  }
  const auto written = Clock::now();
  while (!trip.stop_requested() && Clock::now() - written < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watch.tripped());
  EXPECT_LT(Clock::now() - written, 8 * walk) << "measured only after the pause";
}

TEST(UnpackLimit, IsTwentyTimesThePackageAtLeast64MiBWithinTheFreeSpaceLessAMargin) {
  testing::TempDir folder;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
  const auto room = static_cast<std::int64_t>(info.f_bavail * info.f_frsize) - 128 * kMiB;
  if (room < 400 * kMiB) GTEST_SKIP() << "too little free space to tell the rules apart";
  for (const auto& [packageSize, limit] : {std::pair{std::int64_t{0}, 64 * kMiB},
                                            {3 * kMiB, 64 * kMiB},
                                            {10 * kMiB, 200 * kMiB}}) {
    const Installer::UnpackLimit computed = Installer::unpackLimit(packageSize, folder.path());
    EXPECT_EQ(computed.bytes, limit) << packageSize;
    EXPECT_EQ(computed.freeSpace, std::nullopt) << packageSize;
  }
  // The free space sets it, and says so. Other programs write meanwhile: near the figure is
  // all that can be asked.
  const Installer::UnpackLimit bound =
      Installer::unpackLimit(std::numeric_limits<std::int64_t>::max(), folder.path());
  ASSERT_TRUE(bound.freeSpace);
  EXPECT_EQ(bound.bytes, *bound.freeSpace - 128 * kMiB);
  EXPECT_LT(std::abs(bound.bytes - room), 64 * kMiB);
}

}  // namespace
}  // namespace velmora
