/*
 * Checks the self-test's report helpers and its option reader directly, with no installer process
 * and no download. The ticker takes the time as an argument, so its two-second rule is tested
 * without waiting.
 */
#include <gtest/gtest.h>

#include "diagnostics/SelfTestReport.h"

namespace velmora::SelfTest {
namespace {

using namespace std::chrono_literals;

// The gap is measured from the last printed report: after 2001 ms, 3 s is only 999 ms later and
// refused, while 4500 ms is 2499 ms later and passes.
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

TEST(SelfTestReport, ProgressLines) {
  // Sizes are decimal and speeds binary: 36238238 bytes give 36.2 MB, 2097152 bytes a second give
  // 2.0 MB/s. An unknown or zero total gives 0.0%, and 120 of 100 bytes is held at 100.0%.
  EXPECT_EQ(progressLine({36238238, 84830116, 2097152.0}), "  42.7% 36.2 MB 2.0 MB/s");
  EXPECT_EQ(progressLine({5000, std::nullopt, 0}), "  0.0% 5 KB 0.0 MB/s");
  EXPECT_EQ(progressLine({5000, 0, 0}), "  0.0% 5 KB 0.0 MB/s");
  EXPECT_EQ(progressLine({120, 100, 1048576.0 * 1.25}), "  100.0% 120 bytes 1.2 MB/s");
}

TEST(SelfTestReport, QuotedListEscapes) {
  EXPECT_EQ(quotedList({}), "[]");
  EXPECT_EQ(quotedList({"GitHub: 下载失败：服务器返回 HTTP 404。"}), R"(["GitHub: 下载失败：服务器返回 HTTP 404。"])");
  EXPECT_EQ(quotedList({"a \"b\" c\\d", "line\nnext\ttab"}), R"(["a \"b\" c\\d", "line\nnext\ttab"])");
  EXPECT_EQ(quotedList({std::string("x\x01y")}), R"(["x\u{1}y"])");
}

TEST(SelfTestReport, CancelAfterReadsOnlyAWholeNumber) {
  using Args = std::vector<std::string>;
  // The first occurrence wins, so 1e-1 beats the later 9. A negative number is still returned.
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
