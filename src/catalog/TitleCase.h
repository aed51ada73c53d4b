#pragma once

#include <string>
#include <string_view>

namespace velmora {

// First character of every whitespace-delimited word upper-case, the rest lower-case.
// Locale-independent: only ASCII letters change, every other byte is kept as it is.
std::string titleCased(std::string_view text);

}  // namespace velmora
