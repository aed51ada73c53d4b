// A placement refused because the product runs; runs alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "install/InstallFixtures.h"
#include "install/Installer.h"
#include "SelfTestInstallFixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A process that looks like the running product, for as long as the object lives.
struct RunningProduct {
  // prepare() runs inside the member's initializer, so the bundle is complete before its program
  // starts. The argument 300 is for the copied sleep: it keeps the process alive for up to 300
  // seconds, far beyond the test's needs.
  explicit RunningProduct(const fs::path& running) : child(prepare(running), {"300"}) {}
  // Builds a minimal bundle whose Info.plist carries the product's identifier and whose executable
  // is a copy of /bin/sleep, then returns that executable's path. copy_file throws if the
  // destination exists, so one folder can be prepared only once.
  static fs::path prepare(const fs::path& running) {
    fs::create_directories(running / "Contents" / "MacOS");
    fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                             {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                             fixtures::PlistFormat::xml);
    fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
    return running / "Contents" / "MacOS" / "Velmora";
  }
  testing::RunningChild child;
};

// The product runs from a folder other than the target, so the refusal cannot depend on finding it
// where the install would go.
TEST(Unattended, APlacementRefusedWhileTheProductRunsEndsWithStatus3) {
  testing::SelfTestInstallFixture fixture;
  // Declared after the fixture and therefore destroyed first: the process is gone before the
  // folder holding its executable is removed.
  const RunningProduct product(fixture.root / "Elsewhere" / "Velmora.app");
  const auto result = testing::runProgram(testing::installerExe(), {"--unattended"}, fixture.environment());
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  const auto lines = testing::splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "velmora-installer: failed: Velmora is running. Quit it and try again.");
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
}

// A running product that ignores the request to quit, as an application busy saving would.
class DeafProduct {
 public:
  // Forks by hand because SIGTERM has to be ignored between fork and exec. The bundle is prepared
  // in the parent, leaving the child only the signal call and the exec; if the exec fails, _exit
  // ends the child without running the parent's cleanup code.
  explicit DeafProduct(const fs::path& running) {
    const fs::path executable = RunningProduct::prepare(running);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGTERM, SIG_IGN);  // kept across exec
      ::execl(executable.c_str(), executable.c_str(), "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // SIGKILL cannot be ignored, so it ends even this process. waitpid then collects it, so that no
  // zombie with the product's executable remains for later checks.
  ~DeafProduct() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would kill and wait for the same process id a second time, when the system may already
  // have given it to another process.
  DeafProduct(const DeafProduct&) = delete;
  DeafProduct& operator=(const DeafProduct&) = delete;

 private:
  pid_t pid_ = -1;
};

// With --quit-running the running product is asked to quit, and the install goes on once it
// has; one that does not quit in its time leaves everything as it was.
TEST(Unattended, QuitRunningAsksTheProductToQuitAndGoesOnOnlyWhenItHas) {
  {
    // Each half has its own scope, so the first product and fixture are gone before the second
    // pair starts and isRunning() sees only the process of its own half.
    testing::SelfTestInstallFixture fixture;
    const RunningProduct product(fixture.root / "Elsewhere" / "Velmora.app");
    const auto result =
        testing::runProgram(testing::installerExe(), {"--unattended", "--quit-running"}, fixture.environment());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(fs::exists(fixture.target / "Velmora.app" / "Contents" / "Info.plist"));
    // The product object is still alive here, so only the installer's request can have ended the
    // process.
    EXPECT_FALSE(Installer::isRunning("com.velmora.desktop"));
  }
  {
    testing::SelfTestInstallFixture fixture;
    const DeafProduct product(fixture.root / "Elsewhere" / "Velmora.app");
    const auto result =
        testing::runProgram(testing::installerExe(), {"--unattended", "--quit-running"}, fixture.environment());
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
    // The product must survive the refusal: the installer asks, and does not fall back to killing
    // it.
    EXPECT_TRUE(Installer::isRunning("com.velmora.desktop"));
  }
}

// The same refusal as in the unattended run, but through the self-test, which reports it with
// status 1 and a Chinese line of its report instead of status 3 and an English message.
TEST(SelfTestInstall, APlacementRefusedWhileTheProductRunsEndsWithStatus1) {
  testing::SelfTestInstallFixture fixture;
  const fs::path running = fixture.root / "Elsewhere" / "Velmora.app";
  fs::create_directories(running / "Contents" / "MacOS");
  fixtures::writeInfoPlist(running / "Contents" / "Info.plist",
                           {{"CFBundleIdentifier", "com.velmora.desktop"}, {"CFBundleExecutable", "Velmora"}},
                           fixtures::PlistFormat::xml);
  fs::copy_file("/bin/sleep", running / "Contents" / "MacOS" / "Velmora");
  // Has to start before fixture.run() and stay alive until it returns, or there would be nothing
  // to refuse.
  const testing::RunningChild child(running / "Contents" / "MacOS" / "Velmora", {"300"});

  const auto result = fixture.run();
  EXPECT_EQ(result.status, 1) << result.out;
  const auto lines = testing::SelfTestInstallFixture::installLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "install       : FAILED Velmora.app 正在运行，请先退出 Velmora 再安装。");
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
  // The refusal comes at placement, so the work folder must be cleaned up on this failing path
  // too.
  EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
}

}  // namespace
}  // namespace velmora
