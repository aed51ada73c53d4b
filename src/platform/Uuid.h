#pragma once

#include <string>

namespace velmora {

// A random (version 4) UUID in its 36-character text form, upper-case hex digits.
std::string makeUuid();

}  // namespace velmora
