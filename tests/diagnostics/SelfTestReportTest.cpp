/*
 * Checks the text the self-test prints and the small rules behind it: how often progress appears,
 * how amounts and lists are written, and how the cancel delay is read from the arguments. Those
 * parts are called directly with fixed values, and time points are passed in, so no test has to
 * sleep. The catalog lines are checked one level higher: a resolved package is sent as an event to
 * a Reporter while standard output is captured.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "diagnostics/SelfTestReport.h"
#include "diagnostics/SelfTestReporter.h"
#include "support/StdoutCapture.h"

namespace velmora::SelfTest {
namespace {

using namespace std::chrono_literals;

// The gap is counted from the last call that returned true. After the print at 2001 ms, 3 s is
// only 999 ms later, while 4500 ms is 2499 ms later. Counted from the refused call at 3 s, the
// last one would be just 1500 ms and would fail.
TEST(SelfTestTicker, FirstReportAtOnceThenOneEveryTwoSeconds) {
  Ticker ticker;
  const auto start = Ticker::Clock::now();
  EXPECT_TRUE(ticker.shouldPrint(start));
  EXPECT_FALSE(ticker.shouldPrint(start + 1s));
  EXPECT_FALSE(ticker.shouldPrint(start + 2s));  // more than two seconds are needed
  EXPECT_TRUE(ticker.shouldPrint(start + 2001ms));
  EXPECT_FALSE(ticker.shouldPrint(start + 3s));
  EXPECT_TRUE(ticker.shouldPrint(start + 4500ms));
}

// Sizes use decimal units and speeds binary ones: 36238238 bytes are 36.2 MB, while 2097152 bytes
// per second are 2.0 MB/s. An absent or zero total gives 0.0% instead of a division by zero, and
// 120 of 100 bytes is capped at 100.0%. A speed of exactly 1.25 prints as 1.2, as rounding a tie
// to the even digit gives.
TEST(SelfTestReport, ProgressLines) {
  EXPECT_EQ(progressLine({36238238, 84830116, 2097152.0}), "  42.7% 36.2 MB 2.0 MB/s");
  EXPECT_EQ(progressLine({5000, std::nullopt, 0}), "  0.0% 5 KB 0.0 MB/s");
  EXPECT_EQ(progressLine({5000, 0, 0}), "  0.0% 5 KB 0.0 MB/s");
  EXPECT_EQ(progressLine({120, 100, 1048576.0 * 1.25}), "  100.0% 120 bytes 1.2 MB/s");
}

// The expected values are raw strings, so their backslashes are characters of the output. Chinese
// text passes through as it is, and a control character without a short escape becomes its
// hexadecimal code in braces.
TEST(SelfTestReport, QuotedListEscapes) {
  EXPECT_EQ(quotedList({}), "[]");
  EXPECT_EQ(quotedList({"GitHub: 下载失败：服务器返回 HTTP 404。"}), R"(["GitHub: 下载失败：服务器返回 HTTP 404。"])");
  EXPECT_EQ(quotedList({"a \"b\" c\\d", "line\nnext\ttab"}), R"(["a \"b\" c\\d", "line\nnext\ttab"])");
  EXPECT_EQ(quotedList({std::string("x\x01y")}), R"(["x\u{1}y"])");
}

// "Whole" means that the entire argument must be a number, not that it must be an integer: 0.5,
// 1e-1 and -2 are read, while a space on either side or a decimal comma gives nothing. When the
// option is repeated the first one counts, so 1e-1 followed by 9 yields 0.1. The form with an
// equals sign is not recognised.
TEST(SelfTestReport, CancelAfterReadsOnlyAWholeNumber) {
  using Args = std::vector<std::string>;
  const std::pair<Args, std::optional<double>> cases[] = {
      {{"x", "--cancel-after", "0.5"}, 0.5},
      {{"--cancel-after", "3"}, 3.0},
      {{"--cancel-after", "1e-1", "--cancel-after", "9"}, 0.1},
      {{"--cancel-after", "-2"}, -2.0},
      {{"--cancel-after"}, std::nullopt},
      {{"--cancel-after", "soon"}, std::nullopt},
      {{"--cancel-after", " 1"}, std::nullopt},
      {{"--cancel-after", "1 "}, std::nullopt},
      {{"--cancel-after", "1,5"}, std::nullopt},
      {{"--cancel-after", ""}, std::nullopt},
      {{"--cancel-after=1"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(cancelAfterSeconds(args), expected) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace velmora::SelfTest

namespace velmora::SelfTest {
namespace {

// A pinned build's catalog lines end with the signature the package rests on and each host
// that was refused; an unpinned build's package has neither and prints neither.
TEST(SelfTestReport, SignedAndRefusedLinesFollowTheCatalogLines) {
  // Expiry times are set relative to the current clock because the report prints the time left.
  // The extra hour on top of ten days keeps the result at "10 days" although a moment passes
  // before the line is printed.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ResolvedPackage package;
  package.version = "3.1.0";
  package.mirrors = {Mirror{"GitHub", parseHttpUrl("https://github.com/o/v/V.tar.xz").value()}};
  package.resolvedFrom = "服务端 http://127.0.0.1:9/device/v1/releases/latest";
  package.refusedHosts = {{"http://127.0.0.1:8", RefusalReason::expired, "the statement expired at 5 and the clock says 9"}};

  // The flush must come before capture.stop(), so that text still buffered in std::cout is part of
  // what is returned.
  const auto report = [](const ResolvedPackage& resolved) {
    testing::StdoutCapture capture;
    Reporter reporter(std::nullopt, stop_source());
    reporter.onEvent(PipelineEvents::Resolved{resolved});
    std::cout.flush();
    return capture.stop();
  };

  package.signedRelease = SignedRelease{false, "0123456789abcdef", 12, now + 10 * 86400 + 3600};
  std::string text = report(package);
  // Searching for the three lines as one string also proves their order and that nothing stands
  // between them.
  EXPECT_NE(text.find("  mirror      : [GitHub] https://github.com/o/v/V.tar.xz\n"
                      "  signed      : ok key=0123456789abcdef seq=12 expires in 10 days\n"
                      "  refused     : http://127.0.0.1:8 expired (the statement expired at 5 and the clock says 9)\n"),
            std::string::npos)
      << text;

  package.signedRelease = SignedRelease{true, "0123456789abcdef", 4, now - 86400};
  package.refusedHosts.clear();
  text = report(package);
  // A built-in release prints only its sequence number, without key or expiry, even though its
  // time here lies a day in the past.
  EXPECT_NE(text.find("  signed      : built-in seq=4\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;

  package.signedRelease.reset();
  text = report(package);
  EXPECT_EQ(text.find("signed      :"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::SelfTest
