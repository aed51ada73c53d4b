/*
 * Checks the lookup of translated texts and the audit of the translation table. L::t picks a text
 * by key and language, falls back to English and then to the key's name, and fills each %@ with
 * the next argument. L::audit returns one line per problem, and an empty list for the shipped
 * table. Tests that need gaps or bad texts edit their own copy of the table and pass it in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "l10n/L.h"

namespace velmora {
namespace {

using Lines = std::vector<std::string>;

TEST(L, RendersPlaceholdersLeftToRight) {
  EXPECT_EQ(L::t(LKey::archDetected, Lang::en, {"Apple Silicon (arm64)"}),
            "Detected Apple Silicon (arm64)");
  EXPECT_EQ(L::t(LKey::detailVersion, Lang::zhCN, {"2.0.33", "Intel"}), "版本 2.0.33 · Intel");
  EXPECT_EQ(L::t(LKey::errSize, Lang::en, {"84.8 MB", "12.0 MB"}),
            "Package size mismatch (expected 84.8 MB, got 12.0 MB). Please retry.");
  EXPECT_EQ(L::t(LKey::archDetected, Lang::ja, {"Intel (x64)"}), "Intel (x64) を検出しました");
  EXPECT_EQ(L::t(LKey::routeLabel, Lang::de, {"2"}), "Route 2");
  // Route labels read the same in German and English.
  EXPECT_EQ(L::t(LKey::routeLabel, Lang::de, {"2"}), L::t(LKey::routeLabel, Lang::en, {"2"}));
}

TEST(L, WithoutArgumentsTheTextKeepsItsPlaceholders) {
  EXPECT_EQ(L::t(LKey::archDetected, Lang::en), "Detected %@");
  EXPECT_EQ(L::t(LKey::detailVersion, Lang::en, {}), "Version %@ · %@");
  EXPECT_EQ(L::t(LKey::btnClose, Lang::en), "Close");
}

TEST(L, ArgumentsAreInsertedVerbatimAndNeverExpandedAgain) {
  // The inserted "%@" is not taken for a placeholder: "x" goes to the second one of the original
  // text.
  EXPECT_EQ(L::t(LKey::detailVersion, Lang::en, {"%@", "x"}), "Version %@ · x");
  EXPECT_EQ(L::t(LKey::routeLabel, Lang::en, {"100% %@ %d"}), "Route 100% %@ %d");
  // Too few arguments leave the remaining placeholders standing; surplus ones are ignored.
  EXPECT_EQ(L::t(LKey::detailVersion, Lang::en, {"1.0"}), "Version 1.0 · %@");
  EXPECT_EQ(L::t(LKey::routeLabel, Lang::en, {"1", "surplus"}), "Route 1");
  EXPECT_EQ(L::t(LKey::btnClose, Lang::en, {"unused"}), "Close");
}

TEST(L, FallsBackToEnglishThenToTheKeyName) {
  // A copy, so the erasures below do not reach the other tests.
  L::Table table = L::table();
  table[Lang::ko].erase("errHTTP");
  EXPECT_EQ(L::t(table, LKey::errHTTP, Lang::ko, {"503"}), "Download failed (HTTP 503).");
  EXPECT_EQ(L::t(table, LKey::btnClose, Lang::ko), "닫기");

  table.erase(Lang::vi);
  EXPECT_EQ(L::t(table, LKey::btnClose, Lang::vi), "Close");

  table[Lang::en].erase("errHTTP");
  // Korean lost this key above and English has now lost it too, which leaves the name, without the
  // argument.
  EXPECT_EQ(L::t(table, LKey::errHTTP, Lang::ko, {"503"}), "errHTTP");
  EXPECT_EQ(L::t(L::Table{}, LKey::phaseDone, Lang::fr), "phaseDone");
}

TEST(L, TheShippedTableHasNoProblem) { EXPECT_EQ(L::audit(), Lines{}); }

TEST(L, AuditReportsEveryKindOfProblemInLanguageOrder) {
  L::Table table = L::table();
  table[Lang::zhCN].erase("errHTTP");
  table[Lang::zhCN].erase("btnCancel");
  table[Lang::ja]["btnOpen"] = "Velmora を GitHub://で開く";
  table[Lang::de]["phaseDone"] = "  \n ";
  table[Lang::de]["phaseWaiting"] = "Warten";
  table[Lang::fr]["btnReveal"] = "Voir sur VELMORA.IO";
  // An ideographic space and a tab: blank covers Unicode white space too.
  table[Lang::it]["speedLabel"] = "\u3000\t";
  table[Lang::nl]["btnClose"] = "Ferrow gitee";
  table.erase(Lang::ar);

  // Within a language, missing keys come first, sorted by name whatever the order of erasure, then
  // surplus keys, then faults in the texts. That is why phaseWaiting precedes phaseDone for
  // German.
  EXPECT_EQ(L::audit(table), (Lines{
                                 "zh-CN: 缺 btnCancel",
                                 "zh-CN: 缺 errHTTP",
                                 "ja/btnOpen: 含禁用词 github",
                                 "ja/btnOpen: 含禁用词 ://",
                                 "de: 多余 key phaseWaiting",
                                 "de/phaseDone: 空字符串",
                                 "fr/btnReveal: 含禁用词 velmora.io",
                                 "it/speedLabel: 空字符串",
                                 "nl/btnClose: 含禁用词 ferrow",
                                 "nl/btnClose: 含禁用词 gitee",
                                 "ar: 整份缺失",
                             }));
}

TEST(L, AuditOfAnEmptyTableMissesEveryLanguage) {
  const Lines problems = L::audit(L::Table{});
  ASSERT_EQ(problems.size(), 18u);
  EXPECT_EQ(problems.front(), "en: 整份缺失");
  EXPECT_EQ(problems.back(), "vi: 整份缺失");
}

TEST(L, AuditOfAnEmptyLanguageListsEveryKeyByName) {
  L::Table table = L::table();
  // The language stays in the table without texts, so each key is reported. Erasing the language
  // itself would give a single line.
  table[Lang::pl].clear();
  const Lines problems = L::audit(table);
  ASSERT_EQ(problems.size(), kKeyCount);
  EXPECT_EQ(problems.front(), "pl: 缺 archDetected");
  EXPECT_EQ(problems.back(), "pl: 缺 windowTitle");
  EXPECT_TRUE(std::is_sorted(problems.begin(), problems.end()));
}

}  // namespace
}  // namespace velmora
