/*
 * Turns locale tags into interface languages. A tag is normalised and looked up whole in a
 * lower-case index; only if that fails is it cut into pieces and judged by the first one. Chinese
 * and Portuguese are treated apart because their bare codes are not in the index.
 */
#include "l10n/Lang.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/UnicodeText.h"

namespace velmora {
namespace {

// Builds the array in one initialiser: Lang has no default constructor, so an empty array could
// not be created first and filled in a loop.
template <std::size_t... I>
constexpr std::array<Lang, Lang::count> makeAllCases(std::index_sequence<I...>) {
  return {Lang(static_cast<Lang::Code>(I))...};
}

// Lower-cased tag to language; built on first use (thread-safe static initialisation).
const std::unordered_map<std::string, Lang>& byLowerCode() {
  static const auto index = [] {
    std::unordered_map<std::string, Lang> built;
    // The keys get the same lower-casing as the tag in match(), so "pt-BR" is stored and found as
    // "pt-br".
    for (Lang lang : Lang::allCases()) built.emplace(lowercasedForMatching(lang.rawValue()), lang);
    return built;
  }();
  return index;
}

std::optional<Lang> lookup(const std::string& lowerTag) {
  const auto& index = byLowerCode();
  const auto found = index.find(lowerTag);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> nonEmptyPieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Clamped to the text's size for the last piece: npos + 1 would wrap to 0 and the loop would
    // start over. Empty pieces are dropped, so "zh--tw" gives "zh" and "tw".
    const auto end = std::min(text.find('-', start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Every Chinese tag is one of the two scripts; only the remainder after "zh" decides which.
Lang chineseVariant(const std::vector<std::string>& pieces) {
  // For "zh-hant-mo" this becomes "hant-mo". A bare "zh" leaves it empty, which ends in zhCN.
  std::string rest;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (i > 1) rest += '-';
    rest += pieces[i];
  }
  const auto contains = [&rest](std::string_view part) {
    return rest.find(part) != std::string::npos;
  };
  if (contains("hant") || contains("tw") || contains("hk")) return Lang::zhTW;
  if (contains("mo")) return Lang::zhTW;
  return Lang::zhCN;
}

}  // namespace

const std::array<Lang, Lang::count>& Lang::allCases() {
  static constexpr auto cases = makeAllCases(std::make_index_sequence<Lang::count>{});
  return cases;
}

std::optional<Lang> Lang::match(std::string_view tag) {
  std::string normalized = lowercasedForMatching(tag);
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  if (auto exact = lookup(normalized)) return exact;

  const auto pieces = nonEmptyPieces(normalized);
  // A tag that is empty or only separators has no first piece to read.
  if (pieces.empty()) return std::nullopt;
  const std::string& first = pieces.front();
  if (first == "zh") return chineseVariant(pieces);
  // "fr_CA" arrives here as "fr-ca", has missed the whole-tag lookup and is found by "fr".
  if (auto byLanguage = lookup(first)) return byLanguage;
  // Portuguese of every region reads the Brazilian texts.
  if (first == "pt") return Lang::ptBR;
  return std::nullopt;
}

Lang Lang::firstMatch(const std::vector<std::string>& tags, const Matcher& matcher) {
  // List order decides, not closeness of match: "fr-CA" before "de" gives French. An empty list
  // gives English.
  for (const auto& tag : tags) {
    if (auto lang = matcher(tag)) return *lang;
  }
  return Lang::en;
}

}  // namespace velmora
