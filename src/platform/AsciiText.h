#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Without leading and trailing ASCII white space and line breaks.
std::string_view trimmedWhiteSpace(std::string_view text);

// ASCII letters in lower case; every other byte unchanged.
std::string asciiLowercased(std::string_view text);

}  // namespace velmora
