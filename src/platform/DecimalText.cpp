#include "platform/DecimalText.h"

#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The C locale for this thread while the object lives: the window's process takes the user's
// locale, whose decimal comma must not reach a report or an option's reading.
class CLocaleHere {
 public:
  CLocaleHere() : previous_(::uselocale(cLocale())) {}
  ~CLocaleHere() { ::uselocale(previous_); }
  CLocaleHere(const CLocaleHere&) = delete;
  CLocaleHere& operator=(const CLocaleHere&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::string shortestDecimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const CLocaleHere c;
  // Plain digits between 1e-4 and 2^53, where every integer is still exact; an exponent
  // outside that range. The fewest significant digits that read back to the same value.
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  if (!plain) {
    // "1.5e+16" as printf writes it, with at least two exponent digits, as the tests expect.
    return text;
  }
  // The same digits without an exponent: as many decimals as the exponent leaves.
  const char* e = std::strchr(text, 'e');
  const int exponent = std::atoi(e + 1);
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  const int significant = static_cast<int>(std::count_if(static_cast<const char*>(text), e, isDigit));
  const int decimals = std::max(0, significant - 1 - exponent);
  char fixed[400];
  std::snprintf(fixed, sizeof fixed, "%.*f", decimals, value);
  std::string out(fixed);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::optional<double> parseDecimal(std::string_view text) {
  // strtod skips leading white space by itself; the whole text must be the number.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const std::string copy(text);  // strtod needs the end of the number to be the end of the text
  const CLocaleHere c;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace velmora
