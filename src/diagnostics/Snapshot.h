#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "l10n/L.h"
#include "l10n/Lang.h"

// Headless examinations of the installer; each returns the status the process ends with.
namespace velmora::Snapshot {

// Renders the installer window's view into a PNG file at `path`, with a fresh model in a
// fixed state: `phase` "busy", "done", "failed", "details" (the failure with its details open)
// "withoutRights" (no administrator rights, and the offer to install for the user alone),
// "running" (the product runs, and the offer to quit it and continue) or "quitting" (waiting
// for it to quit) (exactly), anything else the idle window;
// `appearance` "dark" or "light", anything else (or none) the application's own palette;
// `lang` any locale tag, matched to one of the languages; without it the model's own choice
// (stored or from the system), which is read and never written. Messages go to standard
// error. 0 written; 1 rendering, encoding or writing failed; 2 `lang` matches no language
// (nothing is written). Needs the application object; the caller picks the platform (the
// offscreen one, headless).
std::int32_t render(const std::string& path, const std::string& phase, const std::optional<std::string>& appearance,
                    const std::optional<std::string>& lang);

// Prints the string table's problems and then every text of the language that `lang`
// matches, or of all languages when it is absent or matches nothing. Placeholders show as
// "%@". 0 when the table has no problem, 1 otherwise.
std::int32_t auditLanguage(const std::optional<std::string>& lang, const L::Table& table = L::table());

// Runs the fixed locale-preference cases through the first-match rule built on `matcher`
// and prints one line per case. 0 when every case gives its expected language, 1 otherwise.
std::int32_t auditDetection(const Lang::Matcher& matcher = Lang::match);

}  // namespace velmora::Snapshot
