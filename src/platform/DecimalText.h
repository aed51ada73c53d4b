#pragma once

#include <string>

namespace velmora {

// The shortest decimal text that reads back to the same double, always with a fraction or an
// exponent: 3 → "3.0", 0.5 → "0.5", 460 → "460.0", 1e-05 → "1e-05", 1e+16 → "1e+16".
std::string shortestDecimal(double value);

}  // namespace velmora
