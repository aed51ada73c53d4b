/*
 * Reads numbers from option text and throws UsageError for what does not fit. parseBytes strips
 * the suffix, lets parseWhole check the rest, then multiplies.
 */
#include "CommandLineNumbers.h"

#include <charconv>
#include <limits>

#include "UsageError.h"

namespace velmora::devservice {

std::int64_t parseWhole(std::string_view text, const std::string& what, std::int64_t min,
                        std::int64_t max) {
  std::int64_t value = 0;
  // from_chars skips no spaces and takes no plus sign; a number beyond 64 bits also ends in the
  // "not a whole number" message.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw UsageError(what + ": \"" + std::string(text) + "\" is not a whole number");
  }
  if (value < min || value > max) {
    throw UsageError(what + ": " + std::to_string(value) + " is not between " +
                     std::to_string(min) + " and " + std::to_string(max));
  }
  return value;
}

std::int64_t parseBytes(std::string_view text, const std::string& what) {
  std::int64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
        factor = 1'000;
        break;
      case 'M':
        factor = 1'000'000;
        break;
      case 'G':
        factor = 1'000'000'000;
        break;
    }
    // A lone "M" becomes empty here and is refused by parseWhole.
    if (factor != 1) text.remove_suffix(1);
  }
  // Dividing the maximum first keeps the product from overflowing: with G the largest number taken
  // is 9223372036.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / factor;
  return parseWhole(text, what, 0, limit) * factor;
}

}  // namespace velmora::devservice
