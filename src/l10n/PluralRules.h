#pragma once

#include <optional>
#include <string_view>

#include "l10n/Lang.h"

namespace velmora {

// The forms a counted text takes, by each language's plural rules for whole numbers.
enum class PluralCategory { zero, one, two, few, many, other };

// The category of the whole number `n` (not negative) in the language.
PluralCategory pluralCategory(Lang lang, unsigned long long n);

// "zero", "one", "two", "few", "many", "other".
std::string_view categoryName(PluralCategory category);
std::optional<PluralCategory> categoryFromName(std::string_view name);

// Whether some whole number falls into the category in the language ("other" always does).
bool usesCategory(Lang lang, PluralCategory category);

}  // namespace velmora
