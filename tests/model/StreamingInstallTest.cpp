// The install run with unpacking while downloading, and without it (VELMORA_STREAMING=0): the
// same outcomes either way.
#include <gtest/gtest.h>

#include <fstream>

#include "ModelTestSupport.h"
#include "host/ArchitectureDetector.h"
#include "install/InstallFixtures.h"
#include "model/InstallerModel.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;
using testing::ModelWorld;
using testing::releaseService;
using testing::waitForRunToEnd;

// A file that cannot be opened reads as an empty string, so a missing Info.plist shows up as a
// version that is not found.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test runs twice, with the parameter choosing whether unpacking goes on during the download.
class StreamingInstall : public ::testing::TestWithParam<bool> {
 protected:
  // Being a fixture member, it is set before the test body creates its model and restored only
  // after that model is gone.
  testing::ScopedEnvironment streaming{"VELMORA_STREAMING", GetParam() ? "1" : "0"};
};

// The first route breaks off halfway through another package's bytes; the second route's
// package is the one that must be installed, untouched by what the first one delivered.
TEST_P(StreamingInstall, ARouteFailingHalfwayGivesWayToTheNextAndItsBundleIsInstalled) {
  ModelWorld world;
  fixtures::PackageRecipe other;
  // A version found nowhere else, so that any byte of this bundle reaching the target can be told
  // from the real one.
  other.bundle.version = "6.6.6";
  const fs::path otherPackage = testing::writePackage(world.root.path(), "other.tar.xz", other);
  const auto otherBytes = testing::readBytes(otherPackage);
  const std::string broken = world.routePath("broken/Velmora-2.0.33.tar.xz");
  // Half of the other package is sent under the full length of the real one, so the transfer ends
  // short of what was announced.
  releaseService().route(broken, {.body = std::string(otherBytes.begin(), otherBytes.begin() + otherBytes.size() / 2),
                                  .announcedLength = world.packageBytes.size()});
  // The delay makes the broken route win the probe; without it the good route could be taken first
  // and the failure would never happen.
  releaseService().route(world.mirrorPath, {.body = world.packageBytes, .delay = 500ms});  // probed second
  world.answer({{"github", broken}, {"mirror", world.mirrorPath}},
               static_cast<std::int64_t>(world.packageBytes.size()), world.digest);

  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::done) << model.failureText().value_or("");
  // Routes are counted from 1, so 2 proves that the broken route was tried and given up.
  EXPECT_EQ(model.routeIndex(), 2);
  // The installed bundle itself is read, because a phase of done would not tell whose files were
  // placed.
  const std::string plist = readFile(world.target / "Velmora.app" / "Contents" / "Info.plist");
  EXPECT_NE(plist.find("2.0.33"), std::string::npos);
  EXPECT_EQ(plist.find("6.6.6"), std::string::npos);
  EXPECT_TRUE(world.workDirs().empty());
}

// The digest is found wrong only once everything has arrived (and been unpacked meanwhile):
// nothing of it is placed, nothing is left.
TEST_P(StreamingInstall, AMismatchFoundAtTheEndFailsAsBeforeAndLeavesNothing) {
  ModelWorld world;
  // The size is right and only the digest is wrong, so the run gets through the whole download and
  // fails at the checksum. With a single route there is no second one to rescue it.
  world.answer({{"github", world.primaryPath}}, static_cast<std::int64_t>(world.packageBytes.size()),
               std::string(64, 'a'));
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  EXPECT_EQ(model.phase(), InstallPhase::failed({LKey::errChecksum, {}}));
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_TRUE(testing::entryNames(world.target).empty());
  // An unpacking tool started during the download has to be gone too, not just its files.
  EXPECT_TRUE(testing::childProcesses().empty());
}

TEST_P(StreamingInstall, AHostileArchiveIsRefusedBeforeAnyPlacement) {
  fixtures::PackageRecipe escaping;
  // The archive holds a symbolic link that leads out of the unpacked folder.
  escaping.hostility = fixtures::Hostility::escapingSymlink;
  ModelWorld world(escaping);
  InstallerModel model;
  model.start();
  ASSERT_TRUE(waitForRunToEnd(model));
  ASSERT_EQ(model.phase().kind(), Kind::failed);
  // The key tells a refusal while unpacking from a failed download or checksum, which would also
  // leave the target empty.
  EXPECT_EQ(model.phase().failure()->key, LKey::errExtract);
  EXPECT_TRUE(testing::entryNames(world.target).empty());
  EXPECT_TRUE(world.workDirs().empty());
}

TEST_P(StreamingInstall, ACancelDuringTheDownloadLeavesNoToolRunningAndNothingUnpacked) {
  ModelWorld world;
  // Both routes are slowed, since either may be chosen; 64 bytes every 100 ms leaves time to
  // cancel before the package is complete.
  for (const auto& path : {world.primaryPath, world.mirrorPath}) {
    releaseService().route(path, {.body = world.packageBytes, .pieceSize = 64, .pieceGap = 100ms});
  }
  InstallerModel model;
  model.start();
  // Waiting for the first bytes puts the cancel inside the download rather than in the resolving
  // or probing before it.
  ASSERT_TRUE(testing::runEventsUntil([&] { return model.received() > 0; }, 30s));
  model.cancel();
  // The limit is shorter than the default minute, so a cancel that waited for a long download to
  // finish would fail here.
  ASSERT_TRUE(waitForRunToEnd(model, 20s));
  EXPECT_EQ(model.phase().kind(), Kind::cancelled);
  EXPECT_TRUE(testing::childProcesses().empty());
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_TRUE(testing::entryNames(world.target).empty());
}

// Bool() yields false and true; the names replace the bare indexes in the test output.
INSTANTIATE_TEST_SUITE_P(Unpacking, StreamingInstall, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WhileDownloading" : "AfterVerifying"; });

}  // namespace
}  // namespace velmora
