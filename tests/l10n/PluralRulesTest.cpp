/*
 * Checks the plural rules in three layers: which category a number falls into per language, which
 * Arabic text a count then selects, and which plural forms the table audit accepts. A form is
 * stored under its key's name plus a dot and the category, as in "etaSeconds.few", and a count
 * whose form has no text of its own falls back to the key's plain text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "l10n/L.h"
#include "l10n/PluralRules.h"

namespace velmora {
namespace {

using C = PluralCategory;

TEST(PluralRules, EachLanguageSortsNumbersByItsOwnRules) {
  // The rows sit where rules change. In Russian the last two digits come before the last one: 21
  // is one, but 11 and 111 are many. Polish keeps one for 1 alone, so 21 is many. Arabic goes by
  // the last two digits above 100: 103 is few like 3, while 100 and 102 are other.
  const std::vector<std::tuple<Lang, unsigned long long, C>> rows{
      {Lang::en, 0, C::other}, {Lang::en, 1, C::one},    {Lang::en, 2, C::other},  {Lang::de, 1, C::one},
      {Lang::fr, 0, C::one},   {Lang::fr, 1, C::one},    {Lang::fr, 2, C::other},  {Lang::hi, 0, C::one},
      {Lang::hi, 1, C::one},   {Lang::hi, 5, C::other},  {Lang::ja, 1, C::other},  {Lang::zhCN, 2, C::other},
      {Lang::ru, 1, C::one},   {Lang::ru, 2, C::few},    {Lang::ru, 5, C::many},   {Lang::ru, 11, C::many},
      {Lang::ru, 12, C::many}, {Lang::ru, 21, C::one},   {Lang::ru, 22, C::few},   {Lang::ru, 111, C::many},
      {Lang::pl, 1, C::one},   {Lang::pl, 2, C::few},    {Lang::pl, 5, C::many},   {Lang::pl, 12, C::many},
      {Lang::pl, 21, C::many}, {Lang::pl, 22, C::few},   {Lang::ar, 0, C::zero},   {Lang::ar, 1, C::one},
      {Lang::ar, 2, C::two},   {Lang::ar, 3, C::few},    {Lang::ar, 10, C::few},   {Lang::ar, 11, C::many},
      {Lang::ar, 99, C::many}, {Lang::ar, 100, C::other}, {Lang::ar, 102, C::other}, {Lang::ar, 103, C::few},
  };
  for (const auto& [lang, n, category] : rows) {
    EXPECT_EQ(categoryName(pluralCategory(lang, n)), categoryName(category)) << lang.rawValue() << " " << n;
  }
}

// Arabic counts take their forms: "٥ ثوانٍ", "دقيقتين", "٣ دقائق", and the plain text from 11 on.
TEST(PluralRules, ArabicTimesLeftTakeTheirForms) {
  // The count n chooses the form and "N" fills its placeholder, so a test can tell whether the
  // chosen form shows a number at all.
  const auto seconds = [](unsigned long long n) { return L::tCount(LKey::etaSeconds, Lang::ar, n, {"N"}); };
  const auto minutes = [](unsigned long long n) { return L::tCount(LKey::etaMinutes, Lang::ar, n, {"N"}); };
  EXPECT_NE(seconds(5).find("ثوانٍ"), std::string::npos) << seconds(5);
  EXPECT_EQ(seconds(15), L::t(LKey::etaSeconds, Lang::ar, {"N"}));
  EXPECT_NE(minutes(2).find("دقيقتين"), std::string::npos) << minutes(2);
  EXPECT_EQ(minutes(2).find("N"), std::string::npos) << "the dual needs no number: " << minutes(2);
  EXPECT_NE(minutes(3).find("دقائق"), std::string::npos) << minutes(3);
  EXPECT_EQ(minutes(11), L::t(LKey::etaMinutes, Lang::ar, {"N"}));
  // A language without forms of its own has the key's one text.
  EXPECT_EQ(L::tCount(LKey::etaSeconds, Lang::de, 5, {"5"}), L::t(LKey::etaSeconds, Lang::de, {"5"}));
}

TEST(PluralRules, TheAuditTakesOnlyFormsTheLanguageUses) {
  // Edits go into a local copy; the last check audits the shipped table, which must have no
  // problems.
  L::Table table = L::table();
  table[Lang::ru]["etaSeconds.two"] = "x";              // Russian has no dual
  table[Lang::ar]["etaSeconds.many"] = "%@ %@ ثانية";   // more numbers than the text has
  table[Lang::ar]["nothing.few"] = "x";                  // no such key
  table[Lang::pl]["etaSeconds.few"] = "około %@ s";      // fine
  const std::vector<std::string> problems = L::audit(table);
  const auto has = [&](const std::string& line) {
    return std::find(problems.begin(), problems.end(), line) != problems.end();
  };
  EXPECT_TRUE(has("ru: 多余 key etaSeconds.two"));
  EXPECT_TRUE(has("ar/etaSeconds.many: 占位符数与 etaSeconds 不同"));
  EXPECT_TRUE(has("ar: 多余 key nothing.few"));
  // Four edits, three complaints: the total proves that the valid Polish form was not reported.
  EXPECT_EQ(problems.size(), 3u);
  EXPECT_TRUE(L::audit().empty());
}

}  // namespace
}  // namespace velmora
