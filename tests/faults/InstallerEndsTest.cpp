// How the installer ends when it is ended from outside or meets another installer: its tools
// end with it, however it ends; what a killed installer left is tidied by the next run; two
// installers placing into one folder take turns. Through the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>
#include <utime.h>

#include "FaultWorld.h"
#include "install/InstallFixtures.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"

namespace velmora::faults {
namespace {

using namespace std::chrono_literals;

// A package whose bundle holds many small files, so that copying it takes a moment (and that
// stays within what unpacking a package of its size may write).
constexpr int kManyFiles = 10000;

PackageMaker manyFiles() {
  return [](const fs::path& archive, const fs::path& root) {
    const fs::path tree = root / "package-tree";
    fixtures::writeBundle(tree / "Velmora.app", {});
    const fs::path resources = tree / "Velmora.app" / "Contents" / "Resources";
    for (int folder = 0; folder < kManyFiles / 500; ++folder) {
      const fs::path dir = resources / ("part" + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 500; ++file) std::ofstream(dir / ("f" + std::to_string(file))) << file;
    }
    const auto packed = testing::runProgram("/usr/bin/tar", {"-cJf", archive.string(), "-C", tree.string(), "Velmora.app"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    fs::remove_all(tree);
  };
}

FaultRow manyFilesRow(const std::string& name) { return {.name = name, .package = manyFiles()}; }

// The command line of process `pid`; empty once it has ended (a zombie's is empty too).
std::string commandLineOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};  // ended between the listing and the read
  }
}

// Processes anywhere on the machine whose command line mentions `text`.
std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (commandLineOf(name).find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The bundle is copied (not moved) only when the work folder is on another volume than the
// target: the world's temporary folder gets a volume of its own.
class InstallerEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::mountsUnavailable().empty()) GTEST_SKIP() << testing::mountsUnavailable();
  }

  testing::BackgroundProgram selfTest(const FaultWorld& world, std::list<testing::ScopedMount>& mounts) {
    mounts.push_back(testing::ScopedMount::tmpfs(world.tmp, 512ull * 1024 * 1024));
    return testing::BackgroundProgram(testing::installerExe(), {"--selftest", "--install"}, world.selfTestEnvironment());
  }

  static bool waitForLine(const testing::BackgroundProgram& program, const std::string& line) {
    return testing::eventually([&] { return program.out().find(line) != std::string::npos; }, 60s);
  }
};

// Stops every process that mentions `text`; the ones that were still there to be stopped.
std::vector<pid_t> stopProcessesMentioning(const std::string& text) {
  std::vector<pid_t> stopped;
  for (const pid_t pid : processesMentioning(text)) {
    if (::kill(pid, SIGSTOP) == 0 && !testing::processGone(pid)) stopped.push_back(pid);
  }
  return stopped;
}

// How `pid`, a child of this process, ended within `limit`: its wait status, or nothing when it
// still runs then.
std::optional<int> endOfChild(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> end;
  testing::eventually([&] {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) end = status;
    return end.has_value();
  }, limit);
  return end;
}

// kill -9 in the middle of copying: the copy ends with the installer, and the next run removes
// the work folder and the hidden copy it left (their owner is gone).
TEST_F(InstallerEnds, AKilledInstallersCopyEndsWithItAndTheNextRunTidiesUp) {
  // What the installer leaves behind becomes this process's child: the copy's group is never
  // orphaned (the kernel would end a stopped member of an orphaned group with SIGHUP), and how it
  // ended can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  FaultWorld world(manyFilesRow("KilledWhileCopying"));
  std::list<testing::ScopedMount> mounts;
  std::vector<pid_t> held;
  {
    testing::BackgroundProgram first = selfTest(world, mounts);
    // The copy is held where it is: only the installer's end can end it now, and one that the
    // kill orphaned would stay for as long as the test looks, however busy the machine.
    ASSERT_TRUE(testing::eventually([&] {
      held = stopProcessesMentioning(world.target.string());
      return !held.empty() || first.wait(0ms);
    })) << first.out();
    ASSERT_FALSE(held.empty()) << "the installer ended before its copy could be caught\n" << first.out();
    first.signal(SIGKILL);
    first.waitAtMost(10s);
  }
  for (const pid_t pid : held) {
    std::optional<int> end = endOfChild(pid, 30s);
    const bool killed = end && WIFSIGNALED(*end) && WTERMSIG(*end) == SIGKILL;
    if (!end) {
      ::kill(pid, SIGKILL);
      endOfChild(pid, 30s);
    }
    EXPECT_TRUE(killed) << "a tool outlived the installer";
  }
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(world.tmp)) leftovers.push_back(entry.path());
  ASSERT_FALSE(leftovers.empty()) << "nothing was left to tidy: the kill came too late";
  // Aged past the moment in which a new folder is not locked yet.
  for (const auto& folder : leftovers) {
    const struct utimbuf old{::time(nullptr) - 3600, ::time(nullptr) - 3600};
    ::utime(folder.c_str(), &old);
  }

  const testing::ProgramResult second =
      testing::runProgram(testing::installerExe(), {"--selftest", "--install"}, world.selfTestEnvironment());
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  for (const auto& folder : leftovers) EXPECT_FALSE(fs::exists(folder)) << folder << " was left";
  world.expectNothingLostOrLeft(true);
}

// A closed terminal (SIGHUP) and then an impatient second signal during the copy: however the
// installer ends (cancelled, or at once by the second signal), its copy ends with it.
TEST_F(InstallerEnds, SignalsDuringTheCopyNeverLeaveTheCopyRunning) {
  FaultWorld world(manyFilesRow("SignalsWhileCopying"));
  std::list<testing::ScopedMount> mounts;
  testing::BackgroundProgram program = selfTest(world, mounts);
  ASSERT_TRUE(waitForLine(program, "install       : start")) << program.out();
  program.signal(SIGHUP);
  // The second signal once the first is taken (sent together, they may be taken the other way
  // round), or not at all when the cancel has already ended the installer.
  ASSERT_TRUE(testing::eventually([&] {
    return program.out().find("cancel        : received SIGHUP") != std::string::npos || program.wait(0ms);
  }, 60s)) << program.out();
  program.signal(SIGTERM);
  const testing::ProgramResult result = program.waitAtMost(10s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.status == 2 || result.status == 128 + SIGTERM) << result.status << "\n" << result.out;
  EXPECT_TRUE(testing::eventually([&] { return processesMentioning(world.target.string()).empty(); }, 5s))
      << "a tool outlived the installer";
}

// Two installers at once into one folder: both install, one after the other; the application
// in place is whole, and no hidden copy is left beside it.
TEST_F(InstallerEnds, TwoInstallersAtOnceTakeTurnsAndLeaveAWholeApplication) {
  FaultWorld world(manyFilesRow("TwoInstallers"));
  std::list<testing::ScopedMount> mounts;
  mounts.push_back(testing::ScopedMount::tmpfs(world.tmp, 1024ull * 1024 * 1024));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::BackgroundProgram first(testing::installerExe(), {"--selftest", "--install"}, world.selfTestEnvironment());
    testing::BackgroundProgram second(testing::installerExe(), {"--selftest", "--install"}, world.selfTestEnvironment());
    const testing::ProgramResult one = first.waitAtMost(120s);
    const testing::ProgramResult two = second.waitAtMost(120s);
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(testing::entryNames(world.target), (std::vector<std::string>{"Velmora.app"}));
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(world.target / "Velmora.app")) {
      if (entry.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(kManyFiles) + 2) << "the application in place is not whole";
    EXPECT_TRUE(fs::exists(world.target / "Velmora.app" / "Contents" / "Info.plist"));
  }
}

}  // namespace
}  // namespace velmora::faults
