/*
 * Checks the installer's two built-in audits, one of the string tables and one of language
 * detection, by comparing printed lines and exit status. The real data is audited by running the
 * installer binary; broken data is audited in this process, where a test can pass in a changed
 * table or matching rule and capture standard output. Both ways yield the same Output with time
 * stamps removed, so lines can be compared exactly and found by index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/Snapshot.h"
#include "support/RunProgram.h"
#include "support/StdoutCapture.h"

namespace velmora {
namespace {

using Lines = std::vector<std::string>;

// One heading and one line per key. With the 67 keys the summary reports, a language takes 68
// lines.
constexpr std::size_t kLinesPerLanguage = 1 + kKeyCount;

// Both helpers replace the -1, so a test that sees it never got a status.
struct Output {
  int status = -1;
  Lines lines;  // without their time stamps
};

// Runs the installer binary and checks that every line it printed carries a time stamp.
Output runInstaller(const std::vector<std::string>& args) {
  // Anything on standard error fails the calling test, because a clean audit has nothing to say
  // there.
  const auto result = testing::runProgram(testing::installerExe(), args);
  EXPECT_EQ(result.err, "");
  Output output{result.status, {}};
  for (const auto& line : testing::splitLines(result.out)) {
    EXPECT_TRUE(testing::hasTimestamp(line)) << line;
    output.lines.push_back(testing::withoutTimestamp(line));
  }
  return output;
}

// Runs the audit as a function in this process, which lets a test hand it altered data that the
// binary offers no option for. The audit's return value takes the place of the exit status.
template <typename Audit>
Output captured(Audit audit) {
  testing::StdoutCapture capture;
  const int status = audit();
  Output output{status, {}};
  for (const auto& line : testing::splitLines(capture.stop())) {
    output.lines.push_back(testing::withoutTimestamp(line));
  }
  return output;
}

// Builds the line that opens a language's block, such as "--- zh-TW / 繁體中文".
std::string heading(Lang lang) {
  return "--- " + std::string(lang.rawValue()) + " / " + std::string(lang.endonym());
}

TEST(StringTableAudit, DumpsEveryLanguageAfterAClearSummary) {
  const Output out = runInstaller({"--l10n"});
  EXPECT_EQ(out.status, 0);
  // An ASSERT, since the indexing below would run past the end of a shorter list. The total is 1 +
  // 18 * 68 = 1225 lines.
  ASSERT_EQ(out.lines.size(), 1 + 18 * kLinesPerLanguage);
  EXPECT_EQ(out.lines[0], "l10n: 语言数=18 key 数=67 问题数=0");
  for (std::size_t i = 0; i < Lang::count; ++i) {
    const Lang lang = Lang::allCases()[i];
    const std::size_t block = 1 + i * kLinesPerLanguage;
    EXPECT_EQ(out.lines[block], heading(lang));
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      const LKey key = allKeys()[k];
      EXPECT_EQ(out.lines[block + 1 + k], "  " + std::string(rawName(key)) + " = " + L::t(key, lang));
    }
  }
  // The loop takes its expected text from the same tables the binary prints, so these literal
  // lines pin a few values independently.
  EXPECT_EQ(out.lines[1], "--- en / English");
  EXPECT_EQ(out.lines[1 + 1 + 12], "  archDetected = Detected %@");
  EXPECT_EQ(out.lines[1 + 9 * kLinesPerLanguage], "--- pt-BR / Português");
}

// The tag is given with an underscore and still finds zh-TW. The summary counts all 18 languages
// even though only one is dumped.
TEST(StringTableAudit, DumpsOnlyTheLanguageThatTheTagMatches) {
  const Output out = runInstaller({"--l10n", "--lang", "zh_TW"});
  EXPECT_EQ(out.status, 0);
  ASSERT_EQ(out.lines.size(), 1 + kLinesPerLanguage);
  EXPECT_EQ(out.lines[0], "l10n: 语言数=18 key 数=67 问题数=0");
  EXPECT_EQ(out.lines[1], "--- zh-TW / 繁體中文");
  EXPECT_EQ(out.lines[2], "  windowTitle = Velmora 安裝程式");
  EXPECT_EQ(out.lines.back(), "  refusedContradicts = 與其簽署的版本資訊不符");
}

// A tag that matches nothing and an option without a value are not errors: the status stays 0 and
// the dump runs from the first language to the last.
TEST(StringTableAudit, AnUnknownOrMissingTagDumpsAllLanguages) {
  for (const auto& args : {Lines{"--l10n", "--lang", "xx"}, Lines{"--l10n", "--lang"}}) {
    const Output out = runInstaller(args);
    EXPECT_EQ(out.status, 0);
    ASSERT_EQ(out.lines.size(), 1 + 18 * kLinesPerLanguage);
    EXPECT_EQ(out.lines[1], "--- en / English");
    EXPECT_EQ(out.lines[1 + 17 * kLinesPerLanguage], "--- vi / Tiếng Việt");
  }
}

TEST(StringTableAudit, ProblemsFailTheAuditAndTheDumpStillFollows) {
  // Works on a copy, so the removals below leave the built-in table as it was for other tests.
  L::Table table = L::table();
  table[Lang::ko].erase("errHTTP");
  // A value made only of white space counts as empty.
  table[Lang::de]["phaseDone"] = " \n";
  const Output out = captured([&] { return Snapshot::auditLanguage("ko", table); });
  // Only Korean is dumped, yet the German problem is listed as well: the check covers the whole
  // table whatever language is asked for.
  EXPECT_EQ(out.status, 1);
  ASSERT_EQ(out.lines.size(), 3 + kLinesPerLanguage);
  EXPECT_EQ(out.lines[0], "l10n: 语言数=18 key 数=67 问题数=2");
  EXPECT_EQ(out.lines[1], "  FAIL ko: 缺 errHTTP");
  EXPECT_EQ(out.lines[2], "  FAIL de/phaseDone: 空字符串");
  EXPECT_EQ(out.lines[3], "--- ko / 한국어");
  // Two problem lines put the heading at index 3 and the first key at 4, so key 22 is at 26. The
  // missing Korean text appears in English.
  EXPECT_EQ(out.lines[4 + 22], "  errHTTP = Download failed (HTTP %@).");
}

// Thirty case lines and a summary make 31. Among the pinned ones, an unknown first language gives
// way to the next in the list, and an empty list ends in English.
TEST(DetectionAudit, AllThirtyCasesPass) {
  const Output out = runInstaller({"--detect"});
  EXPECT_EQ(out.status, 0);
  ASSERT_EQ(out.lines.size(), 31u);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(out.lines[i].starts_with("detect OK   [")) << i;
  EXPECT_EQ(out.lines[0], "detect OK   [zh-Hans-CN,en-US] -> zh-CN（期望 zh-CN）");
  EXPECT_EQ(out.lines[6], "detect OK   [zh-Hant-HK,en] -> zh-TW（期望 zh-TW）");
  EXPECT_EQ(out.lines[13], "detect OK   [fr_CA] -> fr（期望 fr）");
  EXPECT_EQ(out.lines[16], "detect OK   [pt-PT] -> pt-BR（期望 pt-BR）");
  EXPECT_EQ(out.lines[27], "detect OK   [xx-YY,de-DE] -> de（期望 de）");
  EXPECT_EQ(out.lines[28], "detect OK   [] -> en（期望 en）");
  EXPECT_EQ(out.lines[30], "detect: 用例 30 失败 0");
}

// Replaces the matching rule with one that knows every tag but pt-PT. That case then falls through
// to the default, en, while the loop below proves that the other 29 are unaffected.
TEST(DetectionAudit, AChangedRuleFailsTheCaseItBreaks) {
  const auto withoutEuropeanPortuguese = [](std::string_view tag) -> std::optional<Lang> {
    if (tag == "pt-PT") return std::nullopt;
    return Lang::match(tag);
  };
  const Output out = captured([&] { return Snapshot::auditDetection(withoutEuropeanPortuguese); });
  EXPECT_EQ(out.status, 1);
  ASSERT_EQ(out.lines.size(), 31u);
  EXPECT_EQ(out.lines[16], "detect FAIL [pt-PT] -> en（期望 pt-BR）");
  for (std::size_t i = 0; i < 30; ++i) {
    if (i == 16) continue;
    EXPECT_TRUE(out.lines[i].starts_with("detect OK   [")) << out.lines[i];
  }
  EXPECT_EQ(out.lines[30], "detect: 用例 30 失败 1");
}

}  // namespace
}  // namespace velmora
