/*
 * Decides which part of a body a Range header asks for. The checks run from unit to shape to
 * numbers, so the arithmetic at the end sees non-negative values and a start inside the body.
 */
#include "ByteRange.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace velmora::devservice {
namespace {

constexpr std::string_view kUnit = "bytes=";

// Takes the whole text or nothing: "5x", "+5" and a number too large for 64 bits give nullopt.
// from_chars does read a minus sign, hence the check for negative values.
std::optional<std::int64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer answerRange(std::string_view header, std::int64_t size) {
  if (header.empty()) return WholeBody{};
  if (!header.starts_with(kUnit)) return Unsatisfiable{};
  const std::string_view spec = header.substr(kUnit.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
    return Unsatisfiable{};
  }
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  if (from.empty()) {  // the last N bytes
    const auto count = number(to);
    if (!count || *count == 0 || size == 0) return Unsatisfiable{};
    // With size 1000, "bytes=-200" gives 800 to 999; a count above the size gives the whole body
    // as a span from 0.
    return ByteSpan{size - std::min(*count, size), size - 1};
  }
  const auto first = number(from);
  // For an empty body this refuses every start, so size - 1 below is never negative.
  if (!first || *first >= size) return Unsatisfiable{};
  if (to.empty()) return ByteSpan{*first, size - 1};
  const auto last = number(to);
  if (!last || *last < *first) return Unsatisfiable{};
  return ByteSpan{*first, std::min(*last, size - 1)};
}

}  // namespace velmora::devservice
