#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "InstallFixtures.h"
#include "install/StagedPlacement.h"
#include "platform/StopToken.h"
#include "support/OrdinaryPermissions.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class Swap : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path apps = root / "Apps";
  // The three paths under apps share one parent, so moving between them stays a rename within one
  // folder.
  StagedPlacement placement{root / "src" / "Velmora.app", apps / ".Velmora.app.incoming-T",
                            apps / "Velmora.app", apps / ".Velmora.app.previous-T"};

  void SetUp() override { fs::create_directories(apps); }

  void stage(const std::string& version) {
    fs::create_directories(placement.staging / "Contents");
    testing::writeBytes(placement.staging / "Contents" / "version",
                        std::vector<std::uint8_t>(version.begin(), version.end()));
  }
  std::string placedVersion() {
    const auto bytes = testing::readBytes(placement.destination / "Contents" / "version");
    return {bytes.begin(), bytes.end()};
  }
};

// A crash between the two renames of a swap would leave no application at all; the atomic swap
// never lets the name go missing, which a watcher running beside many swaps would notice.
TEST_F(Swap, TheDestinationNeverGoesMissingWhileInstallationsReplaceEachOther) {
  stage("0");
  // Version 0 is in place before the watcher starts; otherwise the time before the first
  // installation would count as missing.
  swapIn(placement);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  jthread watcher([&] {
    struct stat info {};
    while (!done) {
      if (::lstat(placement.destination.c_str(), &info) != 0) ++missing;
    }
  });
  for (int i = 1; i <= 300; ++i) {
    stage(std::to_string(i));
    swapIn(placement);
  }
  // The watcher's loop ends on this flag alone, so it has to be set before the join. The count is
  // read after the join, when it can no longer change.
  done = true;
  watcher.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(placedVersion(), "300");
  EXPECT_EQ(testing::entryNames(apps), (std::vector<std::string>{"Velmora.app"}));
}

TEST_F(Swap, TheEarlierInstallationStaysWhenTheNewOneCannotMoveIn) {
  for (const auto method : {SwapMethod::exchange, SwapMethod::twoRenames}) {
    stage("earlier");
    swapIn(placement);
    // Nothing staged: the step that moves the new copy in fails.
    EXPECT_THROW(swapIn(placement, method), fs::filesystem_error);
    // Whatever the method had already moved aside must be back under its name, with no previous
    // folder left over.
    EXPECT_EQ(placedVersion(), "earlier");
    EXPECT_EQ(testing::entryNames(apps), (std::vector<std::string>{"Velmora.app"}));
    // Gives the next method a start without an installation.
    fs::remove_all(placement.destination);
  }
}

TEST_F(Swap, EitherMethodLeavesOnlyTheNewInstallation) {
  for (const auto method : {SwapMethod::exchange, SwapMethod::twoRenames}) {
    stage("earlier");
    swapIn(placement, method);
    stage("new");
    swapIn(placement, method);
    EXPECT_EQ(placedVersion(), "new");
    EXPECT_EQ(testing::entryNames(apps), (std::vector<std::string>{"Velmora.app"}));
    fs::remove_all(placement.destination);
  }
}

class Sweep : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path apps = root / "Apps";
  fs::path destination = apps / "Velmora.app";

  void SetUp() override { fs::create_directories(apps); }
};

// A hidden copy that is a link, or that holds one, goes as a link: what it points to stays.
TEST_F(Sweep, TakesLinksAwayButNeverWhatTheyPointTo) {
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "Contents");
  testing::writeBytes(outside / "Contents" / "keep", {'k'});
  fs::create_directory_symlink(outside, apps / ".Velmora.app.incoming-Link");
  fs::create_directories(apps / ".Velmora.app.previous-Holder");
  fs::create_directory_symlink(outside, apps / ".Velmora.app.previous-Holder" / "Contents");
  const auto before = testing::treeContents(outside);
  EXPECT_TRUE(sweepStaleSiblings(destination).empty());
  EXPECT_EQ(testing::entryNames(apps), std::vector<std::string>{});
  EXPECT_EQ(testing::treeContents(outside), before);
}

// What stays is named with the reason: a copy with a folder inside that belongs to another
// account, and one that cannot even be opened to see whether someone holds it. Only root can
// make them, and then acts as an ordinary user.
TEST_F(Sweep, NamesTheCopiesThatStayWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders that belong to another account";
  const fs::path stuck = apps / ".Velmora.app.incoming-Stuck";
  const fs::path closed = apps / ".Velmora.app.previous-Closed";
  const fs::path free = apps / ".Velmora.app.incoming-Free";
  for (const auto& copy : {stuck, closed, free}) {
    fs::create_directories(copy / "Contents");
    testing::writeBytes(copy / "Contents" / "file", {'f'});
  }
  ASSERT_EQ(::chown((stuck / "Contents").c_str(), 4321, 4321), 0);
  fs::permissions(stuck / "Contents", fs::perms(0755));
  ASSERT_EQ(::chown(closed.c_str(), 4321, 4321), 0);
  fs::permissions(closed, fs::perms(0700));

  std::vector<RemovalReport::Leftover> left;
  {
    const testing::OrdinaryPermissions ordinary;
    ASSERT_TRUE(ordinary.ready()) << ordinary.reason();
    left = sweepStaleSiblings(destination);
  }
  std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].path, stuck);
  EXPECT_EQ(left[1].path, closed);
  for (const auto& leftover : left) {
    EXPECT_EQ(leftover.error, std::make_error_code(std::errc::permission_denied)) << leftover.path;
  }
  EXPECT_EQ(testing::entryNames(apps),
            (std::vector<std::string>{".Velmora.app.incoming-Stuck", ".Velmora.app.previous-Closed"}));
  EXPECT_TRUE(fs::exists(closed / "Contents" / "file")) << "a copy that could not be checked was emptied";
}

}  // namespace
}  // namespace velmora
