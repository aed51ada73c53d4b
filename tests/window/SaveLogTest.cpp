// "Save Log…" in the details of a real failed run: the file holds the installer's own facts, the
// details and the run's trace, is made anew for the user alone, never through a link, and keeps
// no credential of a proxy or a route.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "WindowTest.h"
#include "support/ScopedEnvironment.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = InstallPhase::Kind;
using testing::q;
using testing::WindowRun;

constexpr const char* kProxyPassword = "hunter2-proxy";
constexpr const char* kRouteToken = "s3cr3t-route-token";

using testing::contentOf;

// What is at the chosen path before the user saves there.
enum class Before { nothing, earlierFile, linkToAnotherFile };

struct SaveCase {
  const char* name;
  Before before;
  bool saved;  // false: refused, and the details say so
};

void PrintTo(const SaveCase& row, std::ostream* out) { *out << row.name; }

class SaveLog : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveLog, WritesTheTraceAndTheDetailsForTheUserAloneWithoutCredentials) {
  const SaveCase& row = GetParam();
  // A proxy with its password in the environment: nothing asked of 127.0.0.1 goes through it.
  const testing::ScopedEnvironment proxy("https_proxy",
                                         std::string("http://velmora:") + kProxyPassword + "@127.0.0.1:9");
  const testing::ScopedEnvironment direct("no_proxy", std::string("127.0.0.1"));
  WindowRun run;
  testing::ModelWorld& world = run.world;
  // Both routes carry a token in their query and answer 404.
  world.answer({{"github", world.routePath("gone/Velmora-2.0.33.tar.xz") + "?token=" + kRouteToken},
                {"mirror", world.routePath("lost/Velmora-2.0.33.tar.xz") + "?sig=" + kRouteToken}},
               static_cast<std::int64_t>(world.packageBytes.size()), world.digest);
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::failed));

  const fs::path chosen = world.root / "saved" / "installer.log";
  const fs::path other = world.root / "someone-elses.txt";
  fs::create_directories(chosen.parent_path());
  std::ofstream(other) << "not to be touched";
  if (row.before == Before::earlierFile) {
    std::ofstream(chosen) << "an earlier log";
    fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  }
  if (row.before == Before::linkToAnotherFile) fs::create_symlink(other, chosen);

  int asked = 0;
  run.ui.view.setLogFileChooser([&] {
    ++asked;
    return QString::fromStdString(chosen.string());
  });
  QTest::mouseClick(run.ui.button("detailsButton"), Qt::LeftButton);
  QDialog* details = run.ui.view.detailsDialog();
  ASSERT_TRUE(details && details->isVisible());
  auto* save = details->findChild<QPushButton*>("saveLogButton");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->text(), q(LKey::btnSaveLog, Lang::en));
  EXPECT_EQ(asked, 0);
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(details->findChild<FittedLabel*>("logNote")->fullText(),
            q(row.saved ? LKey::logSaved : LKey::errSaveLog, Lang::en));
  EXPECT_EQ(contentOf(other), "not to be touched");

  struct stat info {};
  ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
  if (!row.saved) {
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    return;
  }
  ASSERT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string log = contentOf(chosen);
  EXPECT_EQ(log.find("an earlier log"), std::string::npos);
  // The installer's facts at the top, then the details and the trace.
  EXPECT_EQ(log.rfind("Velmora Installer ", 0), 0u) << log;
  EXPECT_NE(log.find(" \u00B7 en\n"), std::string::npos) << log;
  EXPECT_NE(log.find("proxy: https_proxy=http://***@127.0.0.1:9\n"), std::string::npos) << log;
  std::istringstream detailLines(run.ui.model.failureDetails());
  for (std::string line; std::getline(detailLines, line);) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << "missing detail: " << line << "\n" << log;
  }
  ASSERT_FALSE(run.ui.model.logLines().empty());
  for (const char* traced : {"resolved version=2.0.33", "step=downloading", "route #1 GitHub http://", "mirror #1 GitHub failed",
                             "route #2 Mirror http://", "run ended: downloading failed"}) {
    EXPECT_NE(log.find(traced), std::string::npos) << "missing trace: " << traced << "\n" << log;
  }
  EXPECT_NE(log.find("?token=***"), std::string::npos) << log;
  EXPECT_NE(log.find("?sig=***"), std::string::npos) << log;
  EXPECT_EQ(log.find(kProxyPassword), std::string::npos) << log;
  EXPECT_EQ(log.find(kRouteToken), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Window, SaveLog,
                         ::testing::Values(SaveCase{"NewFile", Before::nothing, true},
                                           SaveCase{"ReplacesTheChosenFile", Before::earlierFile, true},
                                           SaveCase{"NeverThroughALink", Before::linkToAnotherFile, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The trace in memory keeps the latest lines only: the oldest go first.
TEST(SaveLog, TheTraceKeepsTheLatestLines) {
  WindowRun run;
  run.start();
  ASSERT_TRUE(run.finish());
  ASSERT_STREQ(caseName(run.ui.model.phase().kind()), caseName(Kind::done));
  const auto& lines = run.ui.model.logLines();
  const std::size_t perRun = lines.size();
  ASSERT_GT(perRun, 0u);
  const std::size_t runs = InstallerModel::kLogLines / perRun + 2;
  for (std::size_t each = 1; each < runs; ++each) {
    run.ui.model.retry();
    ASSERT_TRUE(run.finish());
  }
  EXPECT_EQ(lines.size(), InstallerModel::kLogLines);
  const auto ends = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("run ended: ") != std::string::npos;
  });
  EXPECT_LT(static_cast<std::size_t>(ends), runs) << "the first run's end is still there";
  EXPECT_NE(lines.back().find("run ended: copying installed"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace velmora
