/*
 * Answers questions about UTF-8 text byte by byte, without a locale or a Unicode library.
 * Validation and the blank test share one strict decoder, which moves a position through the text
 * one code point at a time. Lower-casing skips the decoder and copies bytes it has no rule for, so
 * malformed input passes through unchanged.
 */
#include "platform/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace velmora {
namespace {

constexpr std::string_view kKelvinSign = "\u212A";
constexpr std::string_view kCapitalIWithDot = "\u0130";

// The next code point of well-formed UTF-8 at `pos`, advancing `pos`; nothing when the
// bytes there are not a well-formed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte & 0x3F);
  }
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  // Lead and continuation bytes alone let some bad sequences through: E0 80 80 decodes to 0, below
  // the 0x800 a three-byte form needs, and ED A0 80 to the surrogate 0xD800.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

bool isWhiteSpace(char32_t cp) {
  static constexpr std::array<char32_t, 9> kOthers = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                      0x2029, 0x202F, 0x205F, 0x3000};
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A) ||
         std::find(kOthers.begin(), kOthers.end(), cp) != kOthers.end();
}

}  // namespace

std::string lowercasedForMatching(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.substr(pos).starts_with(kKelvinSign)) {
      lowered += 'k';
      pos += kKelvinSign.size();
    } else if (text.substr(pos).starts_with(kCapitalIWithDot)) {
      // Two bytes become three here, so offsets into the result do not fit the original text.
      lowered += "i\u0307";
      pos += kCapitalIWithDot.size();
    } else {
      const char c = text[pos++];
      lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return lowered;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!nextCodePoint(text, pos)) return false;
  }
  return true;
}

bool isBlank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = nextCodePoint(text, pos);
    if (!cp || !isWhiteSpace(*cp)) return false;
  }
  return true;
}

}  // namespace velmora
