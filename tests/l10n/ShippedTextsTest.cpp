/*
 * Reads each shipped text through L::t without arguments and holds the translations to common
 * rules: placeholders as in English, the product name untranslated, local units, one-character
 * ellipses, and no text equal to English unless listed. Loops over all languages and keys bring a
 * new language or key under the general rules by itself, while the exact samples and the list of
 * equal texts need editing by hand.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "l10n/L.h"
#include "l10n/LangPrinting.h"

namespace velmora {

namespace {

// Moves on by one byte after each hit, so overlapping hits count too: "...." holds "..." twice.
// For "%@ of %@" the part "%@" gives 2.
int occurrences(std::string_view text, std::string_view part) {
  int count = 0;
  for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

// With no arguments given, the placeholders stay in the text as "%@", which is what the tests here
// count and compare.
std::string stored(Lang lang, LKey key) { return L::t(key, lang); }

TEST(ShippedTexts, EveryLanguageHasTheEnglishPlaceholdersAndNoOtherPercent) {
  for (Lang lang : Lang::allCases()) {
    for (LKey key : allKeys()) {
      const std::string text = stored(lang, key);
      EXPECT_EQ(occurrences(text, "%@"), placeholderCount(key)) << lang << "/" << rawName(key);
      // Together with the line above, this proves that each percent sign starts a placeholder. A
      // text such as "50% of %@" would give 1 for "%@" but 2 for "%", and fail.
      EXPECT_EQ(occurrences(text, "%"), placeholderCount(key)) << lang << "/" << rawName(key);
    }
  }
}

TEST(ShippedTexts, TheProductNameStaysInLatinLetters) {
  for (Lang lang : Lang::allCases()) {
    for (LKey key : {LKey::windowTitle, LKey::errRunning, LKey::btnOpen}) {
      EXPECT_NE(stored(lang, key).find("Velmora"), std::string::npos)
          << lang << "/" << rawName(key);
    }
  }
}

TEST(ShippedTexts, FastestRouteNamesMillisecondsTheLocalWay) {
  for (Lang lang : Lang::allCases()) {
    const std::string text = stored(lang, LKey::routeFastest);
    const bool ms = text.find("ms") != std::string::npos;
    // These are Cyrillic letters, with other bytes than the Latin "ms", so neither search can hit
    // the other's spelling.
    const bool russian = text.find("мс") != std::string::npos;
    if (lang == Lang::ru) {
      EXPECT_TRUE(russian && !ms) << text;
    } else if (lang == Lang::ar) {
      // Arabic spells the unit out, so both abbreviations are ruled out before the full words are
      // looked for.
      EXPECT_TRUE(!ms && !russian) << text;
      EXPECT_NE(text.find("مللي ثانية"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(ms) << lang << ": " << text;
    }
  }
}

TEST(ShippedTexts, OnlyTheAgreedTextsEqualEnglish) {
  std::set<std::pair<std::string, std::string>> equal;
  for (Lang lang : Lang::allCases()) {
    // English would equal itself for every key and flood the set.
    if (lang == Lang::en) continue;
    for (LKey key : allKeys()) {
      if (stored(lang, key) == stored(Lang::en, key)) {
        equal.emplace(lang.rawValue(), rawName(key));
      }
    }
  }
  // Compared as whole sets, so it fails both ways: when a text left in English is not listed, and
  // when a listed text has since been translated. The set sorts its pairs, so their order in the
  // list is free.
  EXPECT_EQ(equal, (std::set<std::pair<std::string, std::string>>{
                       {"de", "btnDetails"},    {"de", "detailVersion"}, {"de", "detailsRoute"},
                       {"de", "routeLabel"},    {"de", "versionLabel"},  {"fr", "detailVersion"},
                       {"fr", "versionLabel"},  {"nl", "btnDetails"},    {"nl", "btnOpen"},
                       {"nl", "detailsRoute"},  {"nl", "routeLabel"},
                       // "MB/s" is how most languages write a speed.
                       {"de", "speedFigure"},   {"es", "speedFigure"},   {"fr", "speedFigure"},
                       {"hi", "speedFigure"},   {"it", "speedFigure"},   {"nl", "speedFigure"},
                       {"pl", "speedFigure"},   {"pt-BR", "speedFigure"}, {"vi", "speedFigure"},
                       // "OK" is the button's word in these languages too, "Password" in Italian.
                       {"de", "btnOK"},         {"fr", "btnOK"},         {"it", "btnOK"},
                       {"ja", "btnOK"},         {"nl", "btnOK"},         {"pl", "btnOK"},
                       {"pt-BR", "btnOK"},      {"vi", "btnOK"},         {"it", "proxyPassword"},
                   }));
}

TEST(ShippedTexts, EllipsisIsOneCharacter) {
  for (Lang lang : Lang::allCases()) {
    // Looks for three full stops in a row; the single character "…" passes.
    for (LKey key : allKeys()) EXPECT_EQ(stored(lang, key).find("..."), std::string::npos);
  }
}

TEST(ShippedTexts, EnglishAndSimplifiedChineseSamples) {
  // Exact wording, so rewording one of these texts means changing it here as well. Placeholders
  // appear unfilled, as stored.
  EXPECT_EQ(stored(Lang::en, LKey::windowTitle), "Velmora Installer");
  EXPECT_EQ(stored(Lang::en, LKey::phaseDetecting), "Detecting chip architecture…");
  EXPECT_EQ(stored(Lang::en, LKey::checksumSkipped),
            "The server did not provide SHA-256; only the file size is checked.");
  EXPECT_EQ(stored(Lang::en, LKey::routeFastest), "Fastest route · %@ ms");
  EXPECT_EQ(stored(Lang::en, LKey::errDiskFull),
            "Not enough disk space: about %@ needed, %@ available.");
  EXPECT_EQ(stored(Lang::en, LKey::btnReveal), "Show in Finder");

  EXPECT_EQ(stored(Lang::zhCN, LKey::windowTitle), "Velmora 安装程序");
  EXPECT_EQ(stored(Lang::zhCN, LKey::phaseCopying), "安装到「应用程序」…");
  EXPECT_EQ(stored(Lang::zhCN, LKey::detailCancelled), "未对系统做任何改动。");
  EXPECT_EQ(stored(Lang::zhCN, LKey::errSize), "安装包大小不一致（期望 %@，实际 %@），请重试。");
  EXPECT_EQ(stored(Lang::zhCN, LKey::errPermission), "权限被拒绝，无法写入「应用程序」目录。");
  EXPECT_EQ(stored(Lang::zhCN, LKey::btnReveal), "在访达中显示");
}

}  // namespace
}  // namespace velmora
