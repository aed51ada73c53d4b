/*
 * Checks that revealing and opening the installed application reach the desktop, either as a D-Bus
 * call to a file manager or as a URL handed to xdg-open. The first way ends in a slot that needs a
 * running event loop, the second in a log file written by another process, so the tests poll for
 * both with runEventsUntil. The bus address and the script folder are globals that main must fill
 * before a test runs.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ModelTestSupport.h"
#include "model/InstallerModel.h"
#include "support/PrivateSettingsFolder.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

std::string busAddress;
testing::TempDir* opener = nullptr;  // holds a fake xdg-open that records what it was asked

fs::path openerLog() { return opener->path() / "opened"; }

// A log that was never written fails to open and reads as "", so an empty result means the opener
// recorded nothing.
std::string readOpened() {
  std::ifstream in(openerLog());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

class WorkspaceActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script appends, so lines from an earlier test would break the exact comparisons.
    fs::remove(openerLog());
    model.setInstalledApp(app);
  }
  // The connection is kept under the name "fm" and outlives the fixture; without this the next
  // test would still find a file manager.
  void TearDown() override { fileManagerBus().unregisterService("org.freedesktop.FileManager1"); }

  static QDBusConnection fileManagerBus() { return QDBusConnection::connectToBus(QString::fromStdString(busAddress), "fm"); }

  void offerFileManager() {
    QDBusConnection bus = fileManagerBus();
    // The object goes up before the service name, so a caller that sees the name also finds the
    // slot.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  }

  fs::path app = "/Applications/Velmora.app";
  FakeFileManager fileManager;
  InstallerModel model;
};

TEST_F(WorkspaceActions, RevealAsksTheFileManagerToSelectTheApplication) {
  offerFileManager();
  model.revealInFinder();
  ASSERT_TRUE(testing::runEventsUntil([&] { return !fileManager.shown.isEmpty(); }, 10s));
  EXPECT_EQ(fileManager.shown, QStringList{"file:///Applications/Velmora.app"});
  // The condition never holds, so this waits the full 300 ms and gives an unwanted opener time to
  // write its log.
  testing::runEventsUntil([] { return false; }, 300ms);
  EXPECT_EQ(readOpened(), "");
}

TEST_F(WorkspaceActions, WithoutAFileManagerRevealOpensTheFolder) {
  model.revealInFinder();
  EXPECT_TRUE(testing::runEventsUntil([] { return readOpened() == "file:///Applications\n"; }, 10s)) << readOpened();
}

TEST_F(WorkspaceActions, OpenOpensTheApplication) {
  model.openInstalledApp();
  EXPECT_TRUE(testing::runEventsUntil([] { return readOpened() == "file:///Applications/Velmora.app\n"; }, 10s))
      << readOpened();
}

TEST_F(WorkspaceActions, NothingHappensBeforeAnInstallation) {
  offerFileManager();
  // Undoes the path that SetUp gave the model.
  model.setInstalledApp(std::nullopt);
  model.revealInFinder();
  model.openInstalledApp();
  testing::runEventsUntil([] { return false; }, 500ms);
  EXPECT_TRUE(fileManager.shown.isEmpty());
  EXPECT_EQ(readOpened(), "");
}

}  // namespace
}  // namespace velmora

// A private session bus and a fake opener first on PATH, both set up before the application
// object connects to anything.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const velmora::testing::PrivateSettingsFolder settings;
  // With --fork the command returns once the daemon runs in the background; its pid is kept to end
  // it after the tests.
  FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  char address[512] = {}, pid[64] = {};
  if (!daemon || !std::fgets(address, sizeof address, daemon) || !std::fgets(pid, sizeof pid, daemon)) {
    std::fprintf(stderr, "cannot start dbus-daemon\n");
    return 1;
  }
  ::pclose(daemon);
  velmora::busAddress = address;
  while (!velmora::busAddress.empty() && velmora::busAddress.back() == '\n') velmora::busAddress.pop_back();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", velmora::busAddress.c_str(), 1);

  velmora::testing::TempDir opener;
  velmora::opener = &opener;
  {
    // The block closes the stream, so the script is complete on disk before anything runs it.
    std::ofstream script(opener.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (opener.path() / "opened").string() << "'\n";
  }
  std::filesystem::permissions(opener.path() / "xdg-open", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  ::setenv("PATH", (opener.path().string() + ":" + std::getenv("PATH")).c_str(), 1);

  int status = 0;
  {
    // The inner scope destroys the application object before the bus daemon is killed.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  ::kill(std::atoi(pid), SIGTERM);
  return status;
}

#include "WorkspaceTest.moc"
