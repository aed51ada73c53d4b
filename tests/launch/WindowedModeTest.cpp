// The windowed installer as a user runs it: the real binary against a release service on
// 127.0.0.1 with a fixture package, placing into a folder of the test's own. Headless on Qt's
// offscreen platform, and with a real window on an X server when Xvfb is installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "diagnostics/SelfTestInstallFixture.h"
#include "l10n/L.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"

#ifdef VELMORA_TEST_HAS_XCB
#include "XWindows.h"
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BackgroundProgram;
using testing::eventually;
using testing::SelfTestInstallFixture;

// Limits that only keep a broken run from hanging the suite; conditions decide.
constexpr auto kInstallLimit = 180s;
constexpr auto kExitLimit = 60s;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path installedExecutable(const SelfTestInstallFixture& fixture) {
  return fixture.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora";
}

// Entries of a folder whose names start with the prefix.
std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

std::vector<std::string> shotLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const auto& line : testing::splitLines(out)) {
    if (testing::hasTimestamp(line) && testing::withoutTimestamp(line).rfind("window shot -> ", 0) == 0) {
      lines.push_back(testing::withoutTimestamp(line));
    }
  }
  return lines;
}

// Downloads of the package asked for so far (probes are HEAD requests).
int packageDownloads(const SelfTestInstallFixture& fixture) {
  int count = 0;
  for (const auto& request : fixture.server.requests()) {
    count += request.method == "GET" && (request.path == SelfTestInstallFixture::kPrimaryPath ||
                                         request.path == SelfTestInstallFixture::kMirrorPath);
  }
  return count;
}

// From now on the package routes send their headers and then nothing for a long while: a
// download that stays in progress until it is cancelled.
void stallDownloads(SelfTestInstallFixture& fixture) {
  for (const char* path : {SelfTestInstallFixture::kPrimaryPath, SelfTestInstallFixture::kMirrorPath}) {
    fixture.server.route(path, {.body = fixture.packageBytes, .pieceSize = 1024, .pieceGap = std::chrono::minutes(30)});
  }
}

// Starts the windowed installer with the fixture's service, target and temporary folders,
// settings of its own with German stored as the user's language, and no desktop session.
std::unique_ptr<BackgroundProgram> startInstaller(const SelfTestInstallFixture& fixture,
                                                  std::map<std::string, std::optional<std::string>> env) {
  const fs::path config = fixture.root / "config";
  fs::create_directories(config / "Velmora");
  std::ofstream(config / "Velmora" / "Installer.conf") << "[General]\ninstaller.lang=de\n";
  env.emplace("VELMORA_SERVICE_HOSTS", fixture.server.base());
  env.emplace("VELMORA_TARGET_DIR", fixture.target.string());
  env.emplace("TMPDIR", fixture.tmp.string());
  env.emplace("XDG_CONFIG_HOME", config.string());
  env.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.emplace(name, std::nullopt);
  }
  return std::make_unique<BackgroundProgram>(testing::installerExe(), std::vector<std::string>{}, env);
}

void expectShots(const std::vector<std::string>& lines, const fs::path& folder, const std::string& pixels) {
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t index = 0; index < 2; ++index) {
    const fs::path path = folder / ("shot-" + std::to_string(index) + ".png");
    EXPECT_EQ(lines[index], "window shot -> " + path.string() + " (" + pixels + ", " +
                                std::to_string(fs::file_size(path)) + " bytes)");
    const QImage image(QString::fromStdString(path.string()));
    EXPECT_EQ(std::to_string(image.width()) + "x" + std::to_string(image.height()), pixels);
  }
  EXPECT_FALSE(fs::exists(folder / "shot-2.png"));
}

TEST(WindowedMode, InstallsTakesItsCapturesAndEndsCleanlyOnSigterm) {
  SelfTestInstallFixture fixture;
  const fs::path shots = fixture.root / "shots";
  fs::create_directories(shots);
  auto installer =
      startInstaller(fixture, {{"QT_QPA_PLATFORM", "offscreen"},
                               {"QT_SCALE_FACTOR", "2"},
                               {"VELMORA_WINDOW_SHOT", (shots / "shot-%d.png").string() + ",0.2:soon:0.4"}});
  ASSERT_TRUE(
      eventually([&] { return fs::exists(installedExecutable(fixture)) && shotLines(installer->out()).size() == 2; },
                 kInstallLimit))
      << installer->out() << installer->err();
  installer->signal(SIGTERM);
  EXPECT_EQ(installer->wait(kExitLimit), 0) << installer->err();
  // The captures follow the display's scale: 460 × 300 points are 920 × 600 pixels at 2x.
  expectShots(shotLines(installer->out()), shots, "920x600");
  EXPECT_EQ(entriesStartingWith(fixture.tmp, "VelmoraInstaller-"), std::vector<std::string>{});
  EXPECT_EQ(readFile(installedExecutable(fixture)).empty(), false);
}

TEST(WindowedMode, CtrlCDuringTheDownloadLeavesNoWorkDirectoryAndTheEarlierInstallation) {
  SelfTestInstallFixture fixture;
  const fs::path earlier = installedExecutable(fixture);
  fs::create_directories(earlier.parent_path());
  std::ofstream(earlier) << "the earlier installation";
  stallDownloads(fixture);
  auto installer = startInstaller(fixture, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(eventually([&] { return packageDownloads(fixture) > 0; }, kInstallLimit)) << installer->err();
  ASSERT_EQ(entriesStartingWith(fixture.tmp, "VelmoraInstaller-").size(), 1u);  // the run's work directory
  installer->signal(SIGINT);
  EXPECT_EQ(installer->wait(kExitLimit), 0) << installer->err();
  EXPECT_EQ(entriesStartingWith(fixture.tmp, "VelmoraInstaller-"), std::vector<std::string>{});
  EXPECT_EQ(readFile(earlier), "the earlier installation");
  EXPECT_EQ(entriesStartingWith(fixture.target, ".Velmora.app"), std::vector<std::string>{});
}

// An X server of the test's own, on a display number it picks itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (!fs::exists(kServer)) return;
    server_ = std::make_unique<BackgroundProgram>(
        kServer, std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    // Xvfb writes the display's number once it accepts clients.
    if (eventually([this] { return server_->out().find('\n') != std::string::npos; }, 60s)) {
      name_ = ":" + testing::splitLines(server_->out()).front();
    }
  }
  ~VirtualDisplay() {
    if (!server_) return;
    server_->signal(SIGTERM);  // lets it remove its lock file
    server_->wait(10s);
  }
  bool installed() const { return server_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  static constexpr const char* kServer = "/usr/bin/Xvfb";
  std::unique_ptr<BackgroundProgram> server_;
  std::string name_;
};

TEST(WindowedModeOnX, TheRealWindowInstallsAndClosesCleanly) {
#ifndef VELMORA_TEST_HAS_XCB
  GTEST_SKIP() << "built without libxcb: the real window cannot be looked at";
#else
  VirtualDisplay display;
  if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed (/usr/bin/Xvfb): the real window is not tested";
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testing::XDisplay x(display.name());
  ASSERT_TRUE(x.connected());

  SelfTestInstallFixture fixture;
  const fs::path shots = fixture.root / "shots";
  fs::create_directories(shots);
  const std::string title = L::t(LKey::windowTitle, Lang::de);
  const std::map<std::string, std::optional<std::string>> onX = {
      {"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_SCALE_FACTOR", std::nullopt}};

  // First run: the window opens titled in the stored language, fixed at 460 × 300, and the
  // install completes by itself; closing the window ends the process.
  {
    auto env = onX;
    env["VELMORA_WINDOW_SHOT"] = (shots / "shot-%d.png").string() + ",0.5:1";
    auto installer = startInstaller(fixture, env);
    std::optional<std::uint32_t> window;
    ASSERT_TRUE(eventually([&] { return (window = x.findWindow(title)).has_value(); }, kInstallLimit))
        << installer->err();
    EXPECT_EQ(x.size(*window), (testing::XDisplay::Size{460, 300}));
    EXPECT_EQ(x.minimumSize(*window), (testing::XDisplay::Size{460, 300}));
    EXPECT_EQ(x.maximumSize(*window), (testing::XDisplay::Size{460, 300}));
    ASSERT_TRUE(
        eventually([&] { return fs::exists(installedExecutable(fixture)) && shotLines(installer->out()).size() == 2; },
                   kInstallLimit))
        << installer->out() << installer->err();
    x.requestClose(*window);
    EXPECT_EQ(installer->wait(kExitLimit), 0) << installer->err();
    expectShots(shotLines(installer->out()), shots, "460x300");
    EXPECT_EQ(entriesStartingWith(fixture.tmp, "VelmoraInstaller-"), std::vector<std::string>{});
  }

  // Second run, closed while the download is under way: nothing of it remains, and the
  // installation of the first run is untouched.
  const std::string installed = readFile(installedExecutable(fixture));
  ASSERT_FALSE(installed.empty());
  stallDownloads(fixture);
  const int downloadsBefore = packageDownloads(fixture);
  auto installer = startInstaller(fixture, onX);
  std::optional<std::uint32_t> window;
  ASSERT_TRUE(eventually(
      [&] { return (window = x.findWindow(title)).has_value() && packageDownloads(fixture) > downloadsBefore; },
      kInstallLimit))
      << installer->err();
  x.requestClose(*window);
  EXPECT_EQ(installer->wait(kExitLimit), 0) << installer->err();
  EXPECT_EQ(entriesStartingWith(fixture.tmp, "VelmoraInstaller-"), std::vector<std::string>{});
  EXPECT_EQ(readFile(installedExecutable(fixture)), installed);
  EXPECT_EQ(entriesStartingWith(fixture.target, ".Velmora.app"), std::vector<std::string>{});
#endif
}

}  // namespace
}  // namespace velmora
