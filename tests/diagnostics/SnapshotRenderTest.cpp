// The snapshot mode: the view rendered offscreen into a PNG, in process for every language and
// phase, and through the real binary for its messages, statuses and files.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/Snapshot.h"
#include "l10n/Lang.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::TempDir;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

QSize imageSize(const fs::path& path) { return QImage(QString::fromStdString(path.string())).size(); }

// The binary in snapshot mode, with user settings in a folder of the test's own and no
// language from the environment.
ProgramResult snapshot(const TempDir& home, const std::vector<std::string>& args,
                       std::map<std::string, std::optional<std::string>> env = {}) {
  env.emplace("XDG_CONFIG_HOME", (home / "config").string());
  env.emplace("LANGUAGE", std::nullopt);
  env.emplace("LC_ALL", "C");
  env.emplace("QT_QPA_PLATFORM", "xcb");  // the program chooses offscreen itself
  env.emplace("DISPLAY", std::nullopt);
  std::vector<std::string> arguments{"--snapshot"};
  arguments.insert(arguments.end(), args.begin(), args.end());
  return testing::runProgram(testing::installerExe(), arguments, env);
}

TEST(SnapshotRender, EveryLanguageAndPhaseGivesA460By300Picture) {
  TempDir dir;
  for (const Lang lang : Lang::allCases()) {
    for (const char* phase : {"busy", "done", "failed", "idle"}) {
      const fs::path path = dir / (std::string(lang.rawValue()) + "-" + phase + ".png");
      EXPECT_EQ(Snapshot::render(path.string(), phase, std::nullopt, std::string(lang.rawValue())), 0);
      EXPECT_EQ(imageSize(path), QSize(460, 300)) << path;
    }
  }
}

// The failure with its details open: the window at the top, as in "failed", and the details
// below it, as wide as the window.
TEST(SnapshotRender, TheDetailsPhaseShowsTheFailureWithItsDetailsBelow) {
  TempDir dir;
  for (const Lang lang : {Lang::en, Lang::ar}) {
    const fs::path failed = dir / (std::string(lang.rawValue()) + "-failed.png");
    const fs::path details = dir / (std::string(lang.rawValue()) + "-details.png");
    ASSERT_EQ(Snapshot::render(failed.string(), "failed", "light", std::string(lang.rawValue())), 0);
    ASSERT_EQ(Snapshot::render(details.string(), "details", "light", std::string(lang.rawValue())), 0);
    const QImage window(QString::fromStdString(failed.string()));
    const QImage both(QString::fromStdString(details.string()));
    EXPECT_EQ(both.width(), 460);
    EXPECT_GT(both.height(), 300 + 100);
    EXPECT_EQ(both.copy(0, 0, 460, 300), window) << lang.rawValue();
  }
}

TEST(SnapshotRender, WritesThePictureAndSaysSoOnStandardError) {
  TempDir home;
  const fs::path path = home / "failed-ar.png";
  const ProgramResult result = snapshot(home, {path.string(), "--phase", "failed", "--lang", "ar_SA"});
  EXPECT_EQ(result.status, 0);
  const std::string png = readFile(path);
  EXPECT_EQ(result.err,
            "fittingSize=460.0x300.0 lang=ar\nwrote " + path.string() + " " + std::to_string(png.size()) + " bytes\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(imageSize(path), QSize(460, 300));
}

TEST(SnapshotRender, RefusesAnUnknownLanguageAndWritesNothing) {
  TempDir home;
  const fs::path path = home / "a.png";
  const ProgramResult result = snapshot(home, {path.string(), "--lang", "xx"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "未知语言：xx\n");
  EXPECT_FALSE(fs::exists(path));
}

TEST(SnapshotRender, AFolderThatDoesNotExistFailsWithStatus1) {
  TempDir home;
  const fs::path path = home / "missing" / "a.png";
  const ProgramResult result = snapshot(home, {path.string(), "--phase", "busy"});
  EXPECT_EQ(result.status, 1);
  const auto lines = testing::splitLines(result.err);
  ASSERT_EQ(lines.size(), 2u) << result.err;
  EXPECT_EQ(lines[1].rfind("写文件失败 ", 0), 0u) << lines[1];
  EXPECT_GT(lines[1].size(), std::string("写文件失败 ").size());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(SnapshotRender, ReplacesAnExistingFile) {
  TempDir home;
  const fs::path path = home / "a.png";
  std::ofstream(path) << "old";
  EXPECT_EQ(snapshot(home, {path.string()}).status, 0);
  EXPECT_EQ(imageSize(path), QSize(460, 300));
}

// The phase name is compared exactly: "Busy" is not "busy" and shows the idle window.
TEST(SnapshotRender, PhaseNamesAreCaseSensitive) {
  TempDir home;
  const auto render = [&home](const std::string& name, const std::string& phase) {
    EXPECT_EQ(snapshot(home, {(home / name).string(), "--phase", phase, "--lang", "en"}).status, 0);
    return readFile(home / name);
  };
  const std::string capitalised = render("Busy.png", "Busy");
  EXPECT_EQ(capitalised, render("idle.png", "idle"));
  EXPECT_NE(capitalised, render("busy.png", "busy"));
}

TEST(SnapshotRender, DarkAndLightDiffer) {
  TempDir home;
  std::map<std::string, std::string> pictures;
  for (const std::string appearance : {"dark", "light", "sepia"}) {
    const fs::path path = home / (appearance + ".png");
    EXPECT_EQ(snapshot(home, {path.string(), "--appearance", appearance, "--phase", "busy"}).status, 0);
    pictures[appearance] = readFile(path);
  }
  EXPECT_NE(pictures["dark"], pictures["light"]);
  // The window background tells them apart.
  const QImage dark(QString::fromStdString((home / "dark.png").string()));
  const QImage light(QString::fromStdString((home / "light.png").string()));
  EXPECT_LT(qGray(dark.pixel(2, 2)), 100);
  EXPECT_GT(qGray(light.pixel(2, 2)), 200);
  // An appearance it does not know keeps the system's: here a light one.
  const QImage other(QString::fromStdString((home / "sepia.png").string()));
  EXPECT_GT(qGray(other.pixel(2, 2)), 200);
}

TEST(SnapshotRender, PixelsFollowTheDisplayScale) {
  TempDir home;
  const fs::path path = home / "a.png";
  const ProgramResult result = snapshot(home, {path.string(), "--phase", "done"}, {{"QT_SCALE_FACTOR", "2"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.rfind("fittingSize=460.0x300.0 lang=", 0), 0u) << result.err;
  EXPECT_EQ(imageSize(path), QSize(920, 600));
}

// The stored choice decides the language when none is given; a snapshot never stores one.
TEST(SnapshotRender, ReadsTheStoredLanguageAndNeverWritesIt) {
  TempDir home;
  const fs::path settings = home / "config" / "Velmora" / "Installer.conf";
  EXPECT_EQ(snapshot(home, {(home / "a.png").string(), "--lang", "fr"}).status, 0);
  EXPECT_FALSE(fs::exists(settings)) << "a snapshot stored a language";

  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "[General]\ninstaller.lang=ja\n";
  const std::string stored = readFile(settings);
  const ProgramResult chosen = snapshot(home, {(home / "b.png").string()});
  EXPECT_EQ(testing::splitLines(chosen.err).front(), "fittingSize=460.0x300.0 lang=ja");
  const ProgramResult given = snapshot(home, {(home / "c.png").string(), "--lang", "de-AT"});
  EXPECT_EQ(testing::splitLines(given.err).front(), "fittingSize=460.0x300.0 lang=de");
  EXPECT_EQ(readFile(settings), stored);
}

}  // namespace
}  // namespace velmora
