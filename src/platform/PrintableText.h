#pragma once

#include <string>
#include <string_view>

namespace velmora {

// A name taken from a package, fit for an error description: control characters, and every
// non-ASCII byte when the text is not valid UTF-8, become "?".
std::string printableText(std::string_view text);

}  // namespace velmora
