/*
 * Filters text byte by byte into a copy of the same length.
 */
#include "platform/PrintableText.h"

#include "platform/UnicodeText.h"

namespace velmora {

std::string printableText(std::string_view text) {
  const bool utf8 = isValidUtf8(text);
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    // A lone 0xE9 makes the text invalid and becomes "?"; the valid pair 0xC3 0xA9 stays.
    printable += control || (!utf8 && byte >= 0x80) ? '?' : c;
  }
  return printable;
}

}  // namespace velmora
