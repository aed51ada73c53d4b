/*
 * Runs a fault row for real and compares what came out with what the row expects. One path starts
 * the installer as a separate process and reads its report, exit status and peak memory; the other
 * drives an InstallerModel inside the test process and reads its phase, failure text and trace.
 * Both skip rows the machine cannot stage, build a FaultWorld before anything runs, and end by
 * asking that world whether anything was lost or left behind. The in-process path also takes
 * baselines of memory and child processes first, since it shares its process with the test itself.
 */
#include "FaultRunners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

#include "FaultWorld.h"
#include "install/InstallFixtures.h"
#include "model/InstallerModel.h"
#include "model/ModelTestSupport.h"
#include "release-service/ServiceUnderTest.h"
#include "support/BackgroundProgram.h"
#include "support/RunProgram.h"

namespace velmora::faults {
namespace {

using namespace std::chrono_literals;
using Kind = InstallPhase::Kind;

// Far beyond what any row needs (those that wait for the network take over a minute with the
// machine busy); a row that gets here has lost the behaviour it guards.
constexpr auto kLongestRun = 180s;
// A cancelled download must end well before the downloader's 30 s without a byte would end it.
constexpr auto kLongestWindDown = 10s;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The process's peak resident memory since the last reset, in KiB.
long peakResidentKibibytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The prefix is six characters, so "VmHWM:   20480 kB" leaves "   20480 kB"; stol skips the
    // blanks and stops at the unit, giving 20480.
    if (startsWith(line, "VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Writing 5 makes Linux lower the peak to the present resident size; without it an earlier test's
// peak could hide this run's growth. The temporary stream is flushed and closed at the end of the
// statement.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sorted, so that two snapshots compare equal whatever order the processes were listed in.
std::vector<pid_t> children() {
  std::vector<pid_t> pids = testing::childProcesses();
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

// The row must name a self-test outcome, as those from selfTestRows do: the optional is
// dereferenced unchecked.
void checkThroughSelfTest(const FaultRow& row) {
  if (const std::string reason = FaultWorld::cannotRun(row); !reason.empty()) GTEST_SKIP() << reason;
  const SelfTestOutcome& expected = *row.selfTest;
  FaultWorld world(row);
  std::vector<std::string> arguments{"--selftest", "--install"};
  if (row.cancel == Cancel::duringDownload) arguments.insert(arguments.end(), {"--cancel-after", "1"});

  testing::BackgroundProgram selfTest(testing::installerExe(), arguments, world.selfTestEnvironment());
  const testing::ProgramResult result = selfTest.waitAtMost(kLongestRun);
  ASSERT_FALSE(result.timedOut) << "still running after " << kLongestRun.count() << " s:\n" << result.out;
  EXPECT_EQ(result.status, expected.status) << result.out << result.err;
  const std::vector<std::string> tail = reportTail(result.out);
  ASSERT_FALSE(tail.empty()) << result.out << result.err;
  const std::string lastLine = expected.lastLine(world.facts());
  // The front of the tail is the time-stamped line itself; the detail below may also stand in the
  // lines that continue it.
  EXPECT_TRUE(startsWith(tail.front(), lastLine)) << "last line: " << tail.front() << "\nexpected:  " << lastLine;
  if (!expected.detail.empty()) {
    EXPECT_NE(joined(tail).find(expected.detail), std::string::npos) << joined(tail);
  }
  if (row.memoryLimitMiB > 0) {
    // The limit is in MiB and the measurement in KiB: 256 becomes 262144.
    EXPECT_LT(result.peakResidentKibibytes, row.memoryLimitMiB * 1024) << "KiB at the peak";
  }
  world.expectNothingLostOrLeft(expected.status == 0);
}

void checkThroughModel(const FaultRow& row) {
  if (const std::string reason = FaultWorld::cannotRun(row); !reason.empty()) GTEST_SKIP() << reason;
  const ModelOutcome& expected = *row.model;
  FaultWorld world(row);
  const auto environment = world.modelEnvironment();
  // Declared outside the model's block, so the swapped-in tools outlive the model that uses them.
  std::optional<ScopedToolTable> tools;
  if (world.tools()) tools.emplace(*world.tools());
  const std::vector<pid_t> childrenBefore = children();
  resetPeakResident();
  const long memoryBefore = peakResidentKibibytes();

  {
    // The model ends with this block, so the trace, memory, children and folders are looked at
    // only after its destructor has run.
    InstallerModel model;
    model.start();
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    if (row.cancel == Cancel::duringDownload) {
      ASSERT_TRUE(testing::runEventsUntil([&] { return model.phase().kind() == Kind::downloading; }, kLongestRun))
          << caseName(model.phase().kind());
      // The condition is never true, so events are handled for the full second and the download
      // goes on meanwhile.
      testing::runEventsUntil([] { return false; }, 1s);  // as the self-test's --cancel-after 1
      cancelledAt = std::chrono::steady_clock::now();
      model.cancel();
    }
    ASSERT_TRUE(testing::waitForRunToEnd(model, kLongestRun)) << "still " << caseName(model.phase().kind());
    if (cancelledAt) {
      EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt, kLongestWindDown) << "the download was not stopped";
    }

    EXPECT_EQ(caseName(model.phase().kind()), std::string(caseName(expected.phase)));
    if (expected.failure) {
      ASSERT_TRUE(model.phase().failure()) << caseName(model.phase().kind());
      const L10nText& failure = *model.phase().failure();
      EXPECT_EQ(failure.key, *expected.failure) << model.render(failure);
      if (expected.arguments) {
        const std::vector<std::string> leading = expected.arguments(world.facts());
        // Guards the iterator arithmetic below. Only the leading arguments count: an endless body
        // gives one expected size, and the received size after it is left unchecked.
        ASSERT_GE(failure.args.size(), leading.size());
        EXPECT_EQ(std::vector<std::string>(failure.args.begin(), failure.args.begin() + leading.size()), leading);
      }
    }
    if (expected.phase == Kind::cancelled) {
      EXPECT_EQ(model.detail(), (L10nText{LKey::detailCancelled, {}}));
    }
    // Without administrator rights, or with the product running, the verified bundle waits in
    // the work folder for the user's choice; the model's end removes it (the temporary folder is
    // compared below).
    const bool withoutRights = row.local == Local::targetReadOnly || row.local == Local::promptDismissed ||
                               row.local == Local::promptDenied;
    const bool productRunning = row.local == Local::productRunning;
    // Checked both ways: a row outside these cases must offer neither choice and hold no work
    // folder once its run has ended.
    EXPECT_EQ(model.canInstallForUser(), withoutRights);
    EXPECT_EQ(model.canQuitAndContinue(), productRunning);
    EXPECT_EQ(model.workDir().has_value(), withoutRights || productRunning);
  }

  if (!expected.trace.empty()) {
    const std::vector<std::string> lines = testing::splitLines(testing::fileBytes(world.traceFile));
    const bool traced = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return startsWith(testing::withoutTimestamp(line), expected.trace);
    });
    EXPECT_TRUE(traced) << "no trace line begins with: " << expected.trace << "\n" << joined(lines);
  }
  if (row.memoryLimitMiB > 0) {
    // Growth since the baseline is measured, because the test process already holds memory of its
    // own.
    EXPECT_LT(peakResidentKibibytes() - memoryBefore, row.memoryLimitMiB * 1024) << "KiB more at the peak";
  }
  EXPECT_EQ(children(), childrenBefore) << "a tool was left running";
  world.expectNothingLostOrLeft(expected.phase == Kind::done);
}

}  // namespace velmora::faults
