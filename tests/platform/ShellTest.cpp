#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "install/InstallFixtures.h"
#include "platform/Cancelled.h"
#include "platform/Shell.h"
#include "platform/StopToken.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

Shell::Output sh(const std::string& script) { return Shell::run("/bin/sh", {"-c", script}, 60); }

TEST(ShellRun, ReportsTheExitStatusAndSucceedsWhateverItIs) {
  EXPECT_EQ(Shell::run("/bin/true", {}, 10), (Shell::Output{0, "", ""}));
  EXPECT_EQ(Shell::run("/bin/false", {}, 10), (Shell::Output{1, "", ""}));
  EXPECT_EQ(sh("exit 200").status, 200);
}

TEST(ShellRun, AChildKilledBySignalReportsTheSignalNumber) {
  EXPECT_EQ(sh("kill -KILL $$").status, 9);
  EXPECT_EQ(sh("kill -TERM $$").status, 15);
}

TEST(ShellRun, AToolThatCannotStartThrowsTheStartError) {
  testing::TempDir dir;
  const auto notExecutable = dir / "plain.txt";
  testing::writeBytes(notExecutable, {'h', 'i'});
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(dir / "missing").string(), ENOENT},
      {notExecutable.string(), EACCES},
      {dir.path().string(), EACCES},
      {"true", ENOENT},  // a bare name is a path, never looked up in PATH
  };
  for (const auto& c : cases) {
    try {
      Shell::run(c.path, {}, 10);
      ADD_FAILURE() << c.path << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.path;
    }
  }
}

TEST(ShellRun, KeepsEachStreamApartAndUntrimmed) {
  EXPECT_EQ(sh("printf 'oops\\n' >&2"), (Shell::Output{0, "", "oops\n"}));
  EXPECT_EQ(sh("printf 'a\\n\\n'; printf ' b \\n' >&2; exit 3"),
            (Shell::Output{3, "a\n\n", " b \n"}));
  EXPECT_EQ(sh("printf '架构 x86_64\\n'").stdout, "架构 x86_64\n");
}

TEST(ShellRun, InvalidUtf8EmptiesOnlyThatStream) {
  EXPECT_EQ(sh("printf 'ok\\377'; printf 'fine\\n' >&2; exit 4"), (Shell::Output{4, "", "fine\n"}));
  EXPECT_EQ(sh("printf 'fine'; printf '\\300\\257' >&2"), (Shell::Output{0, "fine", ""}));
}

TEST(ShellRun, ArgumentsReachTheChildVerbatim) {
  // Hostile but harmless, should they ever reach a shell.
  const std::vector<std::string> hostile = {
      "two words",
      "it's",
      "say \"hi\"",
      "$(touch /tmp/velmora-pwned)",
      "a; touch /tmp/velmora-pwned",
      "line\nbreak",
      "`id`",
      "back\\slash",
      "*",
      "",
      "--",
      "%s %d",
  };
  std::vector<std::string> args{"%s\\0"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  const auto out = Shell::run("/usr/bin/printf", args, 10);
  ASSERT_EQ(out.status, 0) << out.stderr;
  std::vector<std::string> received;
  std::string current;
  for (const char c : out.stdout) {
    if (c == '\0')
      received.push_back(std::exchange(current, ""));
    else
      current += c;
  }
  EXPECT_EQ(received, hostile);
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-pwned"));
}

// Variables that change what tar, xz or the shell do must not reach them from the installer.
TEST(ShellRun, TheChildGetsTheFixedEnvironmentOnly) {
  const testing::ScopedEnvironment tarOptions("TAR_OPTIONS", "--absolute-names");
  const testing::ScopedEnvironment xzOptions("XZ_OPT", "-9e");
  const testing::ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
  const testing::ScopedEnvironment path("PATH", "/nowhere");
  const testing::ScopedEnvironment display("DISPLAY", ":7");
  const std::string fixed = "LC_ALL=C.UTF-8\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n";
  const struct {
    std::vector<std::string> passed;
    std::string environment;
  } cases[] = {
      {{}, fixed},
      // Only what the installer has, and never in place of the fixed ones.
      {{"DISPLAY", "VELMORA_UNSET_VARIABLE", "PATH", "LC_ALL"}, "DISPLAY=:7\n" + fixed},
  };
  for (const auto& c : cases) {
    const auto out = Shell::run("/usr/bin/env", {}, Shell::toolEnvironment(c.passed), 10);
    std::vector<std::string> lines;
    std::istringstream stream(out.stdout);
    for (std::string line; std::getline(stream, line);) lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& line : lines) sorted += line;
    EXPECT_EQ(sorted, c.environment);
  }
}

// A descriptor opened without close-on-exec (as libraries do: curl's wake-up pair, a kept-alive
// connection) must not reach a tool.
TEST(ShellRun, NoDescriptorAboveStderrReachesTheChild) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  const auto out = sh("/usr/bin/ls /proc/$$/fd");
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::close(file);
  ASSERT_EQ(out.status, 0) << out.stderr;
  std::istringstream names(out.stdout);
  for (std::string name; std::getline(names, name);) {
    EXPECT_LE(std::stoi(name), 2) << "descriptor " << name << " reached the child";
  }
}

// Written at once to both pipes: a runner that read one stream to its end before the other
// would leave the child blocked on the full second pipe for ever.
TEST(ShellRun, DrainsTenMegabytesOnBothStreamsAtOnce) {
  constexpr std::size_t kSize = 10 * 1000 * 1000;
  const auto out = sh("yes out | head -c 10000000 & yes err | head -c 10000000 >&2; wait");
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.stdout.size(), kSize);
  ASSERT_EQ(out.stderr.size(), kSize);
  EXPECT_EQ(out.stdout.find_first_not_of("out\n"), std::string::npos);
  EXPECT_EQ(out.stderr.find_first_not_of("er\n"), std::string::npos);
  EXPECT_EQ(out.stdout.substr(0, 8), "out\nout\n");
}

// A tool that starts a background helper and waits for it; each run says when it is under way
// and which process ID the helper has.
class ShellInterruption : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path started = dir / "started";
  fs::path helper = dir / "helper.pid";

  std::string toolScript(const std::string& before = "") const {
    return before + "sleep 600 & echo $! > '" + helper.string() + "'; echo yes > '" +
           started.string() + "'; wait";
  }

  // How the run was interrupted: "stopped" or "timed out".
  std::string reasonOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const Cancelled&) {
      return "stopped";
    } catch (const Shell::TimedOut&) {
      return "timed out";
    }
    return "not interrupted";
  }

  void expectHelperGone() {
    const pid_t pid = testing::pidWrittenTo(helper);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::eventually([&] { return testing::processGone(pid); }))
        << "the tool's helper " << pid << " outlived the run";
  }
};

TEST_F(ShellInterruption, AStopEndsTheToolAndEverythingItStarted) {
  const struct {
    std::string name;
    std::string before;  // a tool that ignores SIGTERM needs SIGKILL
  } cases[] = {{"plain", ""}, {"ignoring SIGTERM", "trap '' TERM; "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(started);
    fs::remove(helper);
    stop_source stop;
    jthread stopper([&] {
      if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
    });
    EXPECT_EQ(reasonOf([&] {
                Shell::run("/bin/sh", {"-c", toolScript(c.before)}, 0, stop.get_token());
              }),
              "stopped");
    expectHelperGone();
  }
  EXPECT_TRUE(testing::childProcesses().empty());
}

// A tool that is past being stopped (on a Mac, the administrator's copy runs as root) and then
// finishes its work has done it: that is what the caller hears, not that it was stopped.
TEST_F(ShellInterruption, AToolThatFinishesItsWorkAfterAStopReportsItsSuccess) {
  stop_source stop;
  jthread stopper([&] {
    if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
  });
  const std::string script = "trap '' TERM; echo yes > '" + started.string() + "'; sleep 0.5; echo placed";
  const Shell::Output out = Shell::run("/bin/sh", {"-c", script}, 0, stop.get_token());
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(out, (Shell::Output{0, "placed\n", ""}));

  // One that fails after the stop was stopped as far as its caller is concerned.
  fs::remove(started);
  stop_source second;
  jthread secondStopper([&] {
    if (testing::eventually([&] { return fs::exists(started); })) second.request_stop();
  });
  EXPECT_EQ(reasonOf([&] {
              Shell::run("/bin/sh", {"-c", "trap '' TERM; echo yes > '" + started.string() + "'; sleep 0.5; exit 3"},
                         0, second.get_token());
            }),
            "stopped");
}

TEST_F(ShellInterruption, AStopRequestedBeforehandStartsNothing) {
  stop_source stop;
  stop.request_stop();
  EXPECT_EQ(reasonOf([&] {
              Shell::run("/bin/sh", {"-c", toolScript()}, 0, stop.get_token());
            }),
            "stopped");
  EXPECT_FALSE(fs::exists(started));
}

TEST_F(ShellInterruption, ATimeLimitEndsTheTool) {
  EXPECT_EQ(reasonOf([&] {
              Shell::run("/bin/sh", {"-c", toolScript()}, 0.5);
            }),
            "timed out");
  expectHelperGone();
}

TEST_F(ShellInterruption, ALimitThatIsNoPositiveNumberMeansNone) {
  for (const double timeout : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    EXPECT_EQ(Shell::run("/bin/sh", {"-c", "sleep 0.2; echo done"}, timeout).stdout, "done\n")
        << timeout;
  }
}

// The run ends with the tool: a helper it left running, holding the pipes open, must neither
// keep the caller waiting nor outlive the run.
TEST_F(ShellInterruption, TheRunEndsWithTheToolNotWithWhatItLeftRunning) {
  const auto out = sh("sleep 600 & echo $! > '" + helper.string() + "'; echo done; echo note >&2");
  EXPECT_EQ(out, (Shell::Output{0, "done\n", "note\n"}));
  expectHelperGone();
}

}  // namespace
}  // namespace velmora
