/*
 * Scales a byte count by powers of 1000 and prints it with its unit; byteScale works on the
 * magnitude, and formatByteCount puts the sign back.
 */
#include "platform/ByteCount.h"

#include <cmath>
#include <cstdio>

namespace velmora {
namespace {

constexpr const char* kUnitNames[] = {"KB", "MB", "GB", "TB"};
constexpr int kLargestPower = 4;

}  // namespace

ByteScale byteScale(std::int64_t bytes) {
  const double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000) return {0, 0, magnitude};
  ByteScale scale;
  for (int power = 1; power <= kLargestPower; ++power) {
    const int decimals = power == 1 ? 0 : 1;
    const double factor = std::pow(10.0, decimals);
    // For 94 380 000 bytes at power 2, 943.8 rounds to 944, and dividing by 10 gives 94.4.
    const double rounded = std::round(magnitude / std::pow(1000.0, power) * factor) / factor;
    scale = {power, decimals, rounded};
    // 999 999 bytes would round to "1000 KB": the next unit says it better.
    if (rounded < 1000) break;
  }
  // Past TB there is no larger unit, so a value of 1000 or more stays in TB.
  return scale;
}

std::string formatByteCount(std::int64_t bytes) {
  const std::string sign = bytes < 0 ? "-" : "";
  const ByteScale scale = byteScale(bytes);
  if (scale.power == 0) {
    const char* unit = scale.value == 1 ? " byte" : " bytes";
    return sign + std::to_string(static_cast<long long>(scale.value)) + unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s%.*f %s", sign.c_str(), scale.decimals, scale.value,
                kUnitNames[scale.power - 1]);
  return text;
}

}  // namespace velmora
