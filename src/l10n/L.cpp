/*
 * Looks up interface texts by key and language, and checks the tables they come from. The embedded
 * languages are copied once into a shared table, from which t and tCount read unless the caller
 * hands them a table of its own. Both find a text through textOf, then put the arguments in place
 * of its placeholders. The audit reads the same tables but changes nothing: it returns its
 * findings as a list of messages, language by language.
 */
#include "l10n/L.h"

#include <algorithm>
#include <optional>

#include "l10n/EmbeddedStrings.h"
#include "l10n/PluralRules.h"
#include "platform/UnicodeText.h"

namespace velmora::L {
namespace {

constexpr std::string_view kPlaceholder = "%@";

// The result is a view into the table, not a copy, so it must not outlive the table. Nothing is
// returned both when the language is absent and when only the key is.
std::optional<std::string_view> textOf(const Table& table, Lang lang, std::string_view key) {
  const auto language = table.find(lang);
  if (language == table.end()) return std::nullopt;
  const auto entry = language->second.find(key);
  if (entry == language->second.end()) return std::nullopt;
  return entry->second;
}

// Arguments are used up from left to right and never scanned themselves, so a "%@" inside an
// argument stays as it is. With the single argument "3", "%@ of %@" becomes "3 of %@"; surplus
// arguments are ignored.
std::string fillPlaceholders(std::string_view text, const std::vector<std::string>& args) {
  std::string filled;
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (next < args.size() && text.substr(pos).starts_with(kPlaceholder)) {
      filled += args[next++];
      pos += kPlaceholder.size();
    } else {
      filled += text[pos++];
    }
  }
  return filled;
}

std::size_t placeholdersIn(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(kPlaceholder); pos != std::string_view::npos;
       pos = text.find(kPlaceholder, pos + kPlaceholder.size())) {
    ++count;
  }
  return count;
}

// "etaSeconds.few": a key and a plural category the language uses.
struct CountedForm {
  LKey key;
  PluralCategory category;
};
// Splits at the last dot. The category "other" is refused because the plain key's own text serves
// for it.
std::optional<CountedForm> countedFormOf(Lang lang, std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto key = keyFromRaw(name.substr(0, dot));
  const auto category = categoryFromName(name.substr(dot + 1));
  if (!key || !category || *category == PluralCategory::other || !usesCategory(lang, *category)) return std::nullopt;
  return CountedForm{*key, *category};
}

std::string prefixed(Lang lang, std::string_view problem, std::string_view detail) {
  return std::string(lang.rawValue()).append(problem).append(detail);
}

void auditTexts(Lang lang, const Texts& texts, std::vector<std::string>& problems) {
  std::vector<std::string_view> missing;
  for (LKey key : allKeys()) {
    if (!texts.contains(rawName(key))) missing.push_back(rawName(key));
  }
  // Sorted by name, so the report does not depend on the order of allKeys().
  std::sort(missing.begin(), missing.end());
  for (auto name : missing) problems.push_back(prefixed(lang, ": 缺 ", name));

  for (const auto& [name, text] : texts) {
    if (keyFromRaw(name)) continue;
    const auto form = countedFormOf(lang, name);
    if (!form) {
      problems.push_back(prefixed(lang, ": 多余 key ", name));
      continue;
    }
    const auto base = texts.find(rawName(form->key));
    const std::size_t placeholders = placeholdersIn(text);
    // A plural form may leave out the placeholders altogether: beside "%@ files", "one file"
    // passes, while a form with two placeholders is reported. Without a base text there is nothing
    // to compare with, and the loop above has already reported that key as missing.
    if (base != texts.end() && placeholders != 0 && placeholders != placeholdersIn(base->second)) {
      problems.push_back(prefixed(lang, "/", name) + ": 占位符数与 " + std::string(rawName(form->key)) + " 不同");
    }
  }
  for (const auto& [name, text] : texts) {
    const std::string lowered = lowercasedForMatching(text);
    const std::string where = prefixed(lang, "/", name);
    for (auto token : forbiddenTokens) {
      // The text is lowered first, so a token matches only if it is written in that lowered form
      // too.
      if (lowered.find(token) != std::string::npos) {
        problems.push_back(where + ": 含禁用词 " + std::string(token));
      }
    }
    if (isBlank(text)) problems.push_back(where + ": 空字符串");
  }
}

}  // namespace

const Table& table() {
  // Built on the first call, which C++ guarantees to happen once even with several threads; views
  // into it stay valid until the program's static objects are destroyed.
  static const Table shipped = [] {
    Table built;
    for (const auto& language : embeddedLanguages()) {
      Texts& texts = built[language.lang];
      for (const auto& entry : language.texts) texts.emplace(entry.key, entry.text);
    }
    return built;
  }();
  return shipped;
}

std::string t(LKey key, Lang lang, const std::vector<std::string>& args) {
  return t(table(), key, lang, args);
}

// Falls back from the language's text to the English one, then to the key's raw name, so a missing
// text shows up as its key. Without arguments the placeholders are left standing.
std::string t(const Table& table, LKey key, Lang lang, const std::vector<std::string>& args) {
  const std::string_view name = rawName(key);
  auto stored = textOf(table, lang, name);
  if (!stored) stored = textOf(table, Lang::en, name);
  const std::string_view text = stored.value_or(name);
  if (args.empty()) return std::string(text);
  return fillPlaceholders(text, args);
}

std::string tCount(LKey key, Lang lang, unsigned long long count, const std::vector<std::string>& args) {
  return tCount(table(), key, lang, count, args);
}

// The count only picks the form, as in "etaSeconds.few"; it is not inserted, so a text that shows
// the number needs it in `args` as well.
std::string tCount(const Table& table, LKey key, Lang lang, unsigned long long count,
                   const std::vector<std::string>& args) {
  const std::string name = std::string(rawName(key)) + "." + std::string(categoryName(pluralCategory(lang, count)));
  if (const auto form = textOf(table, lang, name)) return args.empty() ? std::string(*form) : fillPlaceholders(*form, args);
  // Without the language's own text the English one stands, in its own form.
  if (!textOf(table, lang, rawName(key))) return tCount(table, key, Lang::en, count, args);
  // Here the language has the plain text but no form for this category, so its own plain text is
  // used rather than English.
  return t(table, key, lang, args);
}

std::vector<std::string> audit() { return audit(table()); }

std::vector<std::string> audit(const Table& table) {
  std::vector<std::string> problems;
  for (Lang lang : Lang::allCases()) {
    const auto language = table.find(lang);
    // A language absent as a whole gives one message instead of one for each key.
    if (language == table.end()) {
      problems.push_back(std::string(lang.rawValue()) + ": 整份缺失");
      continue;
    }
    auditTexts(lang, language->second, problems);
  }
  return problems;
}

}  // namespace velmora::L
