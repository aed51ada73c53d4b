#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Lower-cases UTF-8 text for comparison against ASCII tags and tokens. ASCII letters are
// lowered, and so are the only two other characters whose lower case contains ASCII:
// KELVIN SIGN (to "k") and LATIN CAPITAL LETTER I WITH DOT ABOVE (to "i" + combining dot).
// Every other character is kept: its lower case could not change an ASCII match.
std::string lowercasedForMatching(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// True when the UTF-8 text is empty or holds only Unicode white space and line breaks.
// Invalid UTF-8 counts as content.
bool isBlank(std::string_view text);

}  // namespace velmora
