// The self-test under conditions a careful user can create: Ctrl-C, absurd options, a process
// limit, routes that serve the wrong bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "SelfTestInstallFixture.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SelfTestInstallFixture;
using testing::BackgroundProgram;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Interrupted : public ::testing::TestWithParam<int> {};

// The download is slow; the signal arrives while it runs.
TEST_P(Interrupted, ASignalCancelsCleansUpAndEndsWithTheCancelStatus) {
  SelfTestInstallFixture fixture;
  for (const char* path : {SelfTestInstallFixture::kPrimaryPath, SelfTestInstallFixture::kMirrorPath}) {
    fixture.server.route(path, {.body = fixture.packageBytes, .pieceSize = 16, .pieceGap = 200ms});
  }
  BackgroundProgram selfTest(testing::installerExe(), SelfTestInstallFixture::arguments(), fixture.environment());
  const auto printed = [&](const std::string& text) {
    return testing::eventually([&] { return selfTest.out().find(text) != std::string::npos; }, 30s);
  };
  ASSERT_TRUE(printed("download      : start")) << selfTest.out();
  ASSERT_TRUE(printed("%")) << selfTest.out();  // a first progress line
  selfTest.signal(GetParam());
  EXPECT_EQ(selfTest.wait(30s), 2) << selfTest.out() << selfTest.err();
  const auto lines = SelfTestInstallFixture::installLines(selfTest.out());
  EXPECT_TRUE(contains(lines, "download      : CANCELLED (按用户取消，不再回退到其他线路)")) << selfTest.out();
  EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
}

// A closed terminal (SIGHUP) ends it as a polite kill does.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
  return info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP";
});

// A reader that leaves early (`… | head -1`) must not stop the install half way.
TEST(SelfTestOutput, AClosedStandardOutputNeverStopsTheInstall) {
  SelfTestInstallFixture fixture;
  std::string command = "'" + testing::installerExe() + "'";
  for (const auto& argument : SelfTestInstallFixture::arguments()) command += " '" + argument + "'";
  // head reads one line and leaves; the installer's later writes meet a closed pipe.
  const testing::ProgramResult result =
      testing::runProgram("/bin/sh", {"-c", command + " | head -n 1 > /dev/null; sleep 0.2"}, fixture.environment());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(fixture.target / "Velmora.app" / "Contents" / "Info.plist"); },
                                  30s))
      << "the install stopped when its output went away";
  EXPECT_TRUE(testing::eventually([&] { return fixture.leftoverWorkFolders().empty(); }, 30s));
}

// "nan" and "inf" read as numbers to the C library, but are no delay: nothing is armed.
TEST(SelfTestOptions, ACancelDelayThatIsNoFiniteNumberArmsNothing) {
  for (const char* delay : {"nan", "inf", "-inf"}) {
    SelfTestInstallFixture fixture;
    const auto result = fixture.run({"--cancel-after", delay});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("cancel        :"), std::string::npos) << result.out;
  }
}

TEST(SelfTestOptions, ACancelDelayTooLongToWaitForNeverComes) {
  SelfTestInstallFixture fixture;
  const auto result = fixture.run({"--cancel-after", "1e20"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = SelfTestInstallFixture::installLines(result.out);
  EXPECT_TRUE(contains(lines, "cancel        : armed after 1e+20s")) << result.out;
  EXPECT_FALSE(contains(lines, "cancel        : triggering downloader.cancel()")) << result.out;
}

// The first route answers with a page instead of the package: the second one is tried.
TEST(SelfTestRoutes, ARouteWithTheWrongBytesGivesWayToTheNext) {
  SelfTestInstallFixture fixture;
  fixture.server.route(SelfTestInstallFixture::kPrimaryPath, {.body = "<html>please sign in</html>"});
  fixture.server.route(SelfTestInstallFixture::kMirrorPath,
                       {.body = fixture.packageBytes, .delay = 500ms});  // probed second
  const auto result = fixture.run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(contains(SelfTestInstallFixture::installLines(result.out), "verify        : ok")) << result.out;
  EXPECT_TRUE(fs::exists(fixture.target / "Velmora.app"));
}

// With every route serving the wrong bytes, the report and the status are those of a single
// bad route.
TEST(SelfTestRoutes, TheLastRoutesMismatchIsReportedByVerification) {
  SelfTestInstallFixture fixture;
  for (const char* path : {SelfTestInstallFixture::kPrimaryPath, SelfTestInstallFixture::kMirrorPath}) {
    fixture.server.route(path, {.body = "short"});
  }
  const auto result = fixture.run();
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const auto lines = SelfTestInstallFixture::installLines(result.out);
  EXPECT_TRUE(contains(lines, "verify        : FAILED size expected=" + std::to_string(fixture.packageBytes.size()) +
                                  " actual=5"))
      << result.out;
  EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
}

// Threads run out (a process limit for an unprivileged user): whatever fails, the report ends
// with a line and a status, never with an abort, and nothing is left behind.
TEST(SelfTestLimits, RunningOutOfThreadsEndsWithAReportNotAnAbort) {
  SelfTestInstallFixture fixture;
  fs::permissions(fixture.root.path(), fs::perms::all);
  fs::permissions(fixture.tmp, fs::perms::all);
  fs::permissions(fixture.target, fs::perms::all);
  for (int limit = 1; limit <= 6; ++limit) {
    const auto result = testing::runProgram(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit", "--nproc=" + std::to_string(limit),
         testing::installerExe(), "--selftest", "--install"},
        fixture.environment());
    EXPECT_TRUE(result.status == 0 || result.status == 1) << "limit " << limit << ": status " << result.status
                                                           << "\n" << result.out << result.err;
    EXPECT_TRUE(fixture.leftoverWorkFolders().empty()) << "limit " << limit;
  }
}

}  // namespace
}  // namespace velmora
