#pragma once

#include <optional>
#include <string>
#include <vector>

#include "l10n/Lang.h"

// The one user preference: the interface language the user picked, kept in the user's
// settings under "installer.lang".
namespace velmora::LanguagePreference {

inline constexpr const char* kSettingsKey = "installer.lang";

// The stored text, as stored (it may no longer name a language).
std::optional<std::string> stored();

// Stores the language's tag.
void store(Lang lang);

// The system's preferred interface languages, most preferred first.
std::vector<std::string> systemPreferred();

// The stored choice when it names a language, otherwise the first preferred language that
// does, otherwise English. A stored text that names nothing is passed over, not removed.
Lang choose(const std::optional<std::string>& storedText, const std::vector<std::string>& preferred);

}  // namespace velmora::LanguagePreference
