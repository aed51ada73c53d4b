#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "l10n/L.h"
#include "l10n/Lang.h"

// Headless examinations of the installer; each returns the status the process ends with.
namespace velmora::Snapshot {

// Prints the string table's problems and then every text of the language that `lang`
// matches, or of all languages when it is absent or matches nothing. Placeholders show as
// "%@". 0 when the table has no problem, 1 otherwise.
std::int32_t auditLanguage(const std::optional<std::string>& lang,
                           const L::Table& table = L::table());

// Runs the fixed locale-preference cases through the first-match rule built on `matcher`
// and prints one line per case. 0 when every case gives its expected language, 1 otherwise.
std::int32_t auditDetection(const Lang::Matcher& matcher = Lang::match);

}  // namespace velmora::Snapshot
