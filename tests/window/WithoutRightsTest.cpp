// A real run into an Applications folder this user cannot write to, with a stand-in for the
// password prompt that is dismissed or refused: the window offers to install for the user
// alone, and that places the bundle the run verified into ~/Applications without downloading
// it again and without asking.
#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "WindowTest.h"
#include "model/Figures.h"
#include "install/InstallFixtures.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::WindowRun;

using testing::contentOf;

int linesIn(const fs::path& file) {
  const std::string text = contentOf(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct PromptCase {
  const char* name;
  // What the stand-in for pkexec answers, as pkexec does.
  const char* answer;
  Kind endsIn;
  // An earlier copy in ~/Applications, which is replaced without a question.
  bool earlierCopyAtHome;
};

void PrintTo(const PromptCase& row, std::ostream* out) { *out << row.name; }

class WithoutRights : public ::testing::TestWithParam<PromptCase> {};

std::vector<fs::path> filesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  return files;
}

TEST_P(WithoutRights, InstallForMeOnlyPlacesTheVerifiedBundleAtHome) {
  const PromptCase& row = GetParam();
  WindowRun run;
  testing::ModelWorld& world = run.world;
  const testing::UnwritableFolder locked(world.target);
  if (!locked.ready()) GTEST_SKIP() << locked.reason();

  const fs::path home = world.root / "home";
  fs::create_directories(home);
  const testing::ScopedEnvironment homeHere("HOME", home.string());
  const fs::path mine = home / "Applications";
  const fs::path cache = world.root / "cache";
  const testing::ScopedEnvironment cacheOn("VELMORA_PARTIAL_CACHE", "1");
  const testing::ScopedEnvironment cacheHere("XDG_CACHE_HOME", cache.string());
  if (row.earlierCopyAtHome) {
    fixtures::BundleRecipe earlier;
    earlier.version = "1.9.0";
    fixtures::writeBundle(mine / "Velmora.app", earlier);
    std::ofstream(mine / "Velmora.app" / "Contents" / "Resources" / "earlier.txt") << "1.9.0";
  }

  // The prompt notes each time it is asked; the desktop's opener notes what it is given.
  const fs::path asked = world.root / "prompt-asked";
  const fs::path opened = world.root / "opened";
  ToolTable tools = systemToolTable();
  tools.elevation.command = {
      testing::writeScript(world.root / "bin", "prompt", "echo asked >> '" + asked.string() + "'\n" + row.answer)
          .string(),
      {},
      {}};
  const ScopedToolTable prompt(tools);
  testing::writeScript(world.root / "opener", "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  const testing::ScopedEnvironment opener("PATH",
                                          (world.root / "opener").string() + ":" + std::string(std::getenv("PATH")));

  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(row.endsIn)) << run.line("failureText").toStdString();
  EXPECT_EQ(linesIn(asked), 1);
  ASSERT_TRUE(run.shown("installForUserButton"));
  EXPECT_TRUE(run.shown("retryButton"));
  EXPECT_EQ(run.ui.button("installForUserButton")->text(), q(LKey::btnInstallForUser, Lang::en));
  const int downloads = testing::downloadsOf(world.primaryPath) + testing::downloadsOf(world.mirrorPath);
  EXPECT_GT(downloads, 0);
  // Until the user chooses, the cache keeps the package for a Retry.
  EXPECT_EQ(filesBelow(cache).size(), 1u);

  QTest::mouseClick(run.ui.button("installForUserButton"), Qt::LeftButton);
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::done)) << run.line("failureText").toStdString()
                                                                            << " prompt asked " << linesIn(asked);

  // The verified bundle, placed at home by the same staged placement; nothing was fetched again
  // and nobody was asked again.
  EXPECT_EQ(testing::downloadsOf(world.primaryPath) + testing::downloadsOf(world.mirrorPath), downloads);
  EXPECT_EQ(linesIn(asked), 1);
  EXPECT_EQ(testing::entryNames(mine), std::vector<std::string>{"Velmora.app"});
  EXPECT_NE(contentOf(mine / "Velmora.app" / "Contents" / "Info.plist").find("2.0.33"), std::string::npos);
  EXPECT_FALSE(fs::exists(mine / "Velmora.app" / "Contents" / "Resources" / "earlier.txt"));
  EXPECT_TRUE(fs::is_regular_file(mine / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  if (!row.earlierCopyAtHome) {
    struct stat info {};
    ASSERT_EQ(::stat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_TRUE(testing::entryNames(world.target).empty()) << "the locked folder was written to";
  EXPECT_TRUE(world.workDirs().empty());
  EXPECT_EQ(filesBelow(cache), std::vector<fs::path>{}) << "the placed package was left in the cache";
  EXPECT_FALSE(run.ui.model.canInstallForUser());

  // The done state's actions point at the copy at home.
  EXPECT_EQ(run.ui.model.installedApp(), mine / "Velmora.app");
  EXPECT_EQ(run.ui.model.detail(), (L10nText{LKey::detailInstalledForUser, {Figures::applicationsFolderArg()}}));
  EXPECT_FALSE(run.shown("installForUserButton"));
  QTest::mouseClick(run.ui.button("openButton"), Qt::LeftButton);
  ASSERT_TRUE(run.until([&] { return linesIn(opened) >= 1; }));
  QTest::mouseClick(run.ui.button("revealButton"), Qt::LeftButton);
  ASSERT_TRUE(run.until([&] { return linesIn(opened) >= 2; }));
  const std::string toldTheDesktop = contentOf(opened);
  EXPECT_EQ(toldTheDesktop, "file://" + (mine / "Velmora.app").string() + "\nfile://" + mine.string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Window, WithoutRights,
    ::testing::Values(
        PromptCase{"PromptDismissed",
                   "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126\n",
                   Kind::cancelled, false},
        PromptCase{"PromptRefused", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n",
                   Kind::failed, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every other way out of the offer removes the bundle it kept: Retry, Close (the model's end).
TEST(WithoutRights, RetryOrTheEndRemovesTheKeptBundle) {
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "retry" : "end");
    std::optional<WindowRun> run(std::in_place);
    testing::ModelWorld& world = run->world;
    const testing::UnwritableFolder locked(world.target);
    if (!locked.ready()) GTEST_SKIP() << locked.reason();
    ToolTable tools = systemToolTable();
    tools.elevation.command = {
        testing::writeScript(world.root / "bin", "prompt", "echo 'Request dismissed' >&2\nexit 126\n").string(), {}, {}};
    const ScopedToolTable prompt(tools);

    run->start();
    ASSERT_TRUE(run->finish());
    ASSERT_TRUE(run->ui.model.canInstallForUser());
    const std::vector<std::string> kept = world.workDirs();
    EXPECT_EQ(kept.size(), 1u) << "the verified bundle is kept until the user chooses";
    if (retry) {
      QTest::mouseClick(run->ui.button("retryButton"), Qt::LeftButton);
      EXPECT_FALSE(run->ui.model.canInstallForUser());
      ASSERT_TRUE(run->finish());
      // The new run keeps a bundle of its own; the first one's is gone.
      const std::vector<std::string> now = world.workDirs();
      EXPECT_EQ(now.size(), 1u);
      EXPECT_NE(now, kept);
    }
    run->ui.model.shutdown();
    EXPECT_TRUE(world.workDirs().empty());
  }
}

}  // namespace
}  // namespace velmora
