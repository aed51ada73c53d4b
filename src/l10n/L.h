#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/LKey.h"
#include "l10n/Lang.h"

namespace velmora::L {

// One language's texts by key name. Keys are names, not LKey values, so that a table read
// from data can hold a key that is not one of the 43 and the audit can report it.
using Texts = std::map<std::string, std::string, std::less<>>;
using Table = std::map<Lang, Texts>;

// No user-visible text may name a server, a mirror or a URL.
inline constexpr std::array<std::string_view, 5> forbiddenTokens = {
    "ferrow", "gitee", "github", "velmora.io", "://",
};

// The shipped table, built once from the embedded language files.
const Table& table();

// The key's text in the language, its "%@" placeholders filled left to right with the
// arguments, inserted verbatim. A missing language or key falls back to English, then to the
// key's name. Without arguments the text comes back unchanged, placeholders included.
std::string t(LKey key, Lang lang, const std::vector<std::string>& args = {});
std::string t(const Table& table, LKey key, Lang lang, const std::vector<std::string>& args = {});

// A counted text: the language's form for `count` ("etaSeconds.few", by its plural rules) when
// the table has one, else the key's own text; filled as t() fills it. A form may leave the
// number out ("دقيقتين"), so it has either no placeholder or as many as the key's text.
std::string tCount(LKey key, Lang lang, unsigned long long count, const std::vector<std::string>& args = {});
std::string tCount(const Table& table, LKey key, Lang lang, unsigned long long count,
                   const std::vector<std::string>& args = {});

// The table's problems, one line each; empty when the table is sound.
std::vector<std::string> audit();
std::vector<std::string> audit(const Table& table);

}  // namespace velmora::L
