/*
 * Exercises swapIn on real folders: it moves a staged application to its final name and replaces
 * an earlier one. stage writes a version string into the staging folder and placedVersion reads it
 * back from the destination, which tells which copy ended up there. The tests also list the parent
 * folder, so a leftover staging or previous folder shows up as an extra entry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "InstallFixtures.h"
#include "install/StagedPlacement.h"
#include "platform/StopToken.h"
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

}  // namespace
}  // namespace velmora
