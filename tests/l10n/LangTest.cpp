/*
 * Pins what the rest of the program may rely on in Lang: the order and tags of its cases, their
 * endonyms and direction, and how text becomes a language. Three lookups are covered, from strict
 * to lenient: fromRawValue wants the exact tag, match tolerates spelling and regions, and
 * firstMatch walks a list of tags and ends at English. The tests share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "l10n/Lang.h"
#include "l10n/LangPrinting.h"

namespace velmora {

namespace {

TEST(Lang, EighteenLanguagesInTheirFixedOrder) {
  const auto& all = Lang::allCases();
  std::vector<std::string> tags;
  for (Lang lang : all) tags.emplace_back(lang.rawValue());
  EXPECT_EQ(tags, (std::vector<std::string>{"en", "zh-CN", "zh-TW", "ja", "ko", "ru", "de", "fr",
                                            "es", "pt-BR", "it", "pl", "tr", "hi", "nl", "ar",
                                            "id", "vi"}));
  // Counting from zero, en is 0 and es is 8, so index 9 ties the constant to the tag "pt-BR" in
  // the list above.
  EXPECT_EQ(all[9], Lang::ptBR);
  EXPECT_EQ(Lang::ptBR.endonym(), "Português");
  EXPECT_EQ(Lang::zhTW.endonym(), "繁體中文");
  EXPECT_EQ(Lang::hi.endonym(), "हिन्दी");
  EXPECT_EQ(Lang::ar.endonym(), "العربية");
  EXPECT_EQ(Lang::id.endonym(), "Bahasa Indonesia");
  EXPECT_EQ(Lang::vi.endonym(), "Tiếng Việt");
  // Equal values would collapse in the set, so a size of 18 shows that the cases are distinct
  // under both hash and equality.
  EXPECT_EQ(std::unordered_set<Lang>(all.begin(), all.end()).size(), 18u);
  EXPECT_LT(Lang::en, Lang::vi);
}

TEST(Lang, OnlyArabicIsRightToLeft) {
  for (Lang lang : Lang::allCases()) EXPECT_EQ(lang.isRightToLeft(), lang == Lang::ar) << lang;
}

TEST(Lang, FromRawValueTakesOnlyTheExactTag) {
  for (Lang lang : Lang::allCases()) EXPECT_EQ(Lang::fromRawValue(lang.rawValue()), lang);
  EXPECT_EQ(Lang::fromRawValue("zh-CN"), Lang::zhCN);
  // Near misses in case, separator, region and spacing. "zh_CN" and "EN" are refused here although
  // match accepts them below.
  for (const char* other : {"zh-cn", "zh_CN", "EN", "pt", "en-US", " en", ""}) {
    EXPECT_EQ(Lang::fromRawValue(other), std::nullopt) << other;
  }
}

// The first non-empty piece must match whole: "-en-" gives English, but "ptx" is not Portuguese.
// For Chinese, a Traditional marker anywhere in the remainder outweighs a Simplified one, so
// "zh-Hans-TW" and "zh-CN-Hant" both give zhTW.
TEST(Lang, MatchNormalisesAndFallsBackByFirstPiece) {
  struct Case {
    const char* tag;
    std::optional<Lang> expected;
  };
  const std::vector<Case> cases = {
      // exact after lower-casing and "_" -> "-"
      {"en", Lang::en}, {"EN", Lang::en}, {"zh_CN", Lang::zhCN}, {"zh-cn", Lang::zhCN},
      {"pt-br", Lang::ptBR}, {"PT_BR", Lang::ptBR}, {"PT_br", Lang::ptBR}, {"ZH-tw", Lang::zhTW},
      // first piece
      {"en-US", Lang::en}, {"en-GB", Lang::en}, {"de-DE", Lang::de}, {"fr_CA", Lang::fr},
      {"ja-JP", Lang::ja}, {"ar-SA", Lang::ar}, {"id-ID", Lang::id}, {"hi-IN", Lang::hi},
      {"es-419", Lang::es}, {"-en-", Lang::en}, {"vi--VN", Lang::vi},
      // every Portuguese is the Brazilian one
      {"pt-BR", Lang::ptBR}, {"pt-PT", Lang::ptBR}, {"pt", Lang::ptBR}, {"pt-AO", Lang::ptBR},
      {"pt_PT", Lang::ptBR}, {"ptx", std::nullopt},
      // Chinese by substring of the remainder
      {"zh-Hans-CN", Lang::zhCN}, {"zh-Hans", Lang::zhCN}, {"zh-SG", Lang::zhCN},
      {"zh-Hans-SG", Lang::zhCN}, {"zh", Lang::zhCN}, {"zh-Hant-TW", Lang::zhTW},
      {"zh-Hant", Lang::zhTW}, {"zh-Hant-HK", Lang::zhTW}, {"zh-HK", Lang::zhTW},
      {"zh-MO", Lang::zhTW}, {"zh-Hans-MO", Lang::zhTW}, {"zh-Hans-TW", Lang::zhTW},
      {"zh--hant-", Lang::zhTW}, {"zh_Hant", Lang::zhTW}, {"zh-CN-Hant", Lang::zhTW},
      {"zhx-TW", std::nullopt},
      // Unicode lower-casing: KELVIN SIGN lowers to "k"; the dotted capital I does not give "i"
      {"\u212Ao-KR", Lang::ko}, {"zh-H\u212A", Lang::zhTW}, {"\u0130D", std::nullopt},
      // no match
      {"xx-YY", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"_", std::nullopt},
      {"--__", std::nullopt}, {"nb-NO", std::nullopt}, {"he", std::nullopt},
      {"sv-SE", std::nullopt}, {"english", std::nullopt},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(Lang::match(tag), expected) << tag;
}

TEST(Lang, FirstMatchOfAListFallsBackToEnglish) {
  using Tags = std::vector<std::string>;
  EXPECT_EQ(Lang::firstMatch(Tags{"xx-YY", "de-DE"}), Lang::de);
  EXPECT_EQ(Lang::firstMatch(Tags{"xx-YY", "yy-ZZ"}), Lang::en);
  EXPECT_EQ(Lang::firstMatch(Tags{}), Lang::en);
  // List order decides, not how exact a match is: the exact "en" comes too late here, as does "fr"
  // after "pt-PT" below.
  EXPECT_EQ(Lang::firstMatch(Tags{"zh-Hant-HK", "en"}), Lang::zhTW);
  EXPECT_EQ(Lang::firstMatch(Tags{"zh-Hans-CN", "en-US"}), Lang::zhCN);
  EXPECT_EQ(Lang::firstMatch(Tags{"", "-", "nb-NO", "pt-PT", "fr"}), Lang::ptBR);
}

TEST(Lang, FirstMatchAsksTheGivenMatcherInListOrder) {
  std::vector<std::string> asked;
  // Keeps each tag it is asked about, so the test can also see that "c" is not tried once "b" has
  // matched.
  const auto recording = [&asked](std::string_view tag) -> std::optional<Lang> {
    asked.emplace_back(tag);
    return tag == "b" ? std::optional(Lang::ko) : std::nullopt;
  };
  EXPECT_EQ(Lang::firstMatch({"a", "b", "c"}, recording), Lang::ko);
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velmora
