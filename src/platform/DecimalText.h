#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The shortest decimal text that reads back to the same double, always with a fraction or an
// exponent: 3 → "3.0", 0.5 → "0.5", 460 → "460.0", 1e-05 → "1e-05", 1e+16 → "1e+16".
std::string shortestDecimal(double value);

// The whole text read as a floating-point number under the C library's rules for the C locale
// (a point for the decimals whatever the process's locale; "0.5", "1e3", "0x1p-2", "inf", "nan"
// all read); nothing when the text is empty, starts with white space or holds anything more.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace velmora
