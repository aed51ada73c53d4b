#pragma once

#include <ostream>

#include "l10n/Lang.h"

namespace velmora {

// Test messages and failed expectations name a language by its tag.
inline std::ostream& operator<<(std::ostream& out, Lang lang) { return out << lang.rawValue(); }

}  // namespace velmora
