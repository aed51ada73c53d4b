#include "platform/ByteCount.h"

#include <cmath>
#include <cstdio>

namespace velmora {
namespace {

struct Unit {
  const char* name;
  double factor;
  int decimals;
};

constexpr Unit kUnits[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 1}, {"TB", 1e12, 1}};

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
  const bool negative = bytes < 0;
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    return sign + std::to_string(static_cast<long long>(magnitude)) +
           (magnitude == 1 ? " byte" : " bytes");
  }
  char text[64];
  for (std::size_t i = 0; i < std::size(kUnits); ++i) {
    const Unit& unit = kUnits[i];
    const double value = magnitude / unit.factor;
    const double scale = std::pow(10.0, unit.decimals);
    const double rounded = std::round(value * scale) / scale;
    // 999 999 bytes would round to "1000 KB": show it in the next unit instead.
    if (rounded >= 1000 && i + 1 < std::size(kUnits)) continue;
    std::snprintf(text, sizeof text, "%s%.*f %s", sign.c_str(), unit.decimals, rounded, unit.name);
    return text;
  }
  return sign + std::to_string(bytes);
}

}  // namespace velmora
