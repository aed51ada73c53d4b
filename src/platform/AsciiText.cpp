/*
 * Trims and lowercases by fixed ASCII sets, so the process's locale has no effect.
 */
#include "platform/AsciiText.h"

namespace velmora {

std::string_view trimmedWhiteSpace(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // For " ab ", first is 1 and the last match is 2, giving a length of 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace velmora
