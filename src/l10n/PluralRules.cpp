/*
 * Sorts whole numbers into plural categories by language and converts categories to and from their
 * names. The rules live in pluralCategory() alone; usesCategory() finds its answer by trying
 * numbers on it, so a changed rule carries over by itself.
 */
#include "l10n/PluralRules.h"

#include <array>

namespace velmora {
namespace {

// Slavic "few": 2–4, but not 12–14.
bool slavicFew(unsigned long long n) {
  // 22 is few; 112 ends in 2 but is not, since 112 % 100 is 12.
  return n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14);
}

}  // namespace

PluralCategory pluralCategory(Lang lang, unsigned long long n) {
  using Code = Lang::Code;
  using C = PluralCategory;
  switch (lang.code()) {
    case Code::zhCN:
    case Code::zhTW:
    case Code::ja:
    case Code::ko:
    case Code::id:
    case Code::vi:
      return C::other;
    case Code::fr:
    case Code::hi:
      return n <= 1 ? C::one : C::other;  // 0 and 1
    case Code::ru:
      // 1, 21 and 101 are one, while 11 and 111 fall through to many. Polish below differs: only 1
      // itself is one, so 21 is many.
      if (n % 10 == 1 && n % 100 != 11) return C::one;
      return slavicFew(n) ? C::few : C::many;
    case Code::pl:
      if (n == 1) return C::one;
      return slavicFew(n) ? C::few : C::many;
    case Code::ar:
      if (n == 0) return C::zero;
      if (n == 1) return C::one;
      if (n == 2) return C::two;
      // Only the last two digits count from here on: 103 is few and 111 is many.
      if (n % 100 >= 3 && n % 100 <= 10) return C::few;
      if (n % 100 >= 11) return C::many;
      return C::other;  // 100, 101, 102, …
    case Code::en:
    case Code::de:
    case Code::es:
    case Code::ptBR:
    case Code::it:
    case Code::tr:
    case Code::nl:
      return n == 1 ? C::one : C::other;
  }
  return C::other;
}

std::string_view categoryName(PluralCategory category) {
  static constexpr std::array<std::string_view, 6> kNames{"zero", "one", "two", "few", "many", "other"};
  return kNames[static_cast<std::size_t>(category)];
}

std::optional<PluralCategory> categoryFromName(std::string_view name) {
  // The loop relies on other being the last enumerator.
  for (int i = 0; i <= static_cast<int>(PluralCategory::other); ++i) {
    const auto category = static_cast<PluralCategory>(i);
    if (categoryName(category) == name) return category;
  }
  return std::nullopt;
}

bool usesCategory(Lang lang, PluralCategory category) {
  // Every category shows among the first 200 numbers of every language here.
  for (unsigned long long n = 0; n < 200; ++n) {
    if (pluralCategory(lang, n) == category) return true;
  }
  return false;
}

}  // namespace velmora
