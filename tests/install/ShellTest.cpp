/*
 * Runs real system programs and short /bin/sh scripts through Shell::run and compares exit status,
 * stdout and stderr with exact values. Cases that need a particular output or a signal go through
 * the sh helper. The start-failure and argument cases call Shell::run directly, because a shell in
 * between would turn a start error into an exit status and would interpret the arguments itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "InstallFixtures.h"
#include "install/Shell.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

Shell::Output sh(const std::string& script) { return Shell::run("/bin/sh", {"-c", script}, 60); }

TEST(ShellRun, ReportsTheExitStatusAndSucceedsWhateverItIs) {
  EXPECT_EQ(Shell::run("/bin/true", {}, 10), (Shell::Output{0, "", ""}));
  EXPECT_EQ(Shell::run("/bin/false", {}, 10), (Shell::Output{1, "", ""}));
  EXPECT_EQ(sh("exit 200").status, 200);
}

TEST(ShellRun, AChildKilledBySignalReportsTheSignalNumber) {
  // $$ is the shell's own pid, so the process that Shell::run started kills itself. The expected
  // status is the bare signal number, 9, not the 137 (128 + 9) a shell would report for a killed
  // command.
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
      // Records the failure without leaving the test, so the remaining paths are still tried.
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
  // \377 is the byte 0xFF, which cannot occur in UTF-8. The valid "ok" before it is dropped too,
  // while the exit status and the other stream are kept.
  EXPECT_EQ(sh("printf 'ok\\377'; printf 'fine\\n' >&2; exit 4"), (Shell::Output{4, "", "fine\n"}));
  // 0xC0 0xAF is an overlong encoding of "/", so a check of the lead and continuation bit patterns
  // alone would let it through.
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
  // printf repeats its format until the arguments run out, so the output is each argument followed
  // by a NUL. An argument cannot contain a NUL, which keeps the split below unambiguous even for
  // the line break and the empty string.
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

TEST(ShellRun, TheChildInheritsTheEnvironment) {
  const testing::ScopedEnv probe("VELMORA_SHELL_PROBE", "seen");
  EXPECT_EQ(sh("printf %s \"$VELMORA_SHELL_PROBE\"").stdout, "seen");
}

// Written at once to both pipes: a runner that read one stream to its end before the other
// would leave the child blocked on the full second pipe for ever.
TEST(ShellRun, DrainsTenMegabytesOnBothStreamsAtOnce) {
  constexpr std::size_t kSize = 10 * 1000 * 1000;
  // The & puts the first pipeline in the background so that both write together. The final wait
  // keeps the shell alive until that one has ended, and without operands it returns 0.
  const auto out = sh("yes out | head -c 10000000 & yes err | head -c 10000000 >&2; wait");
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.stdout.size(), kSize);
  ASSERT_EQ(out.stderr.size(), kSize);
  // The search is by character set: a single "e" or "r" from the other stream would be found here.
  EXPECT_EQ(out.stdout.find_first_not_of("out\n"), std::string::npos);
  EXPECT_EQ(out.stderr.find_first_not_of("er\n"), std::string::npos);
  EXPECT_EQ(out.stdout.substr(0, 8), "out\nout\n");
}

}  // namespace
}  // namespace velmora
