/*
 * Reads the Content-Range of a 206 answer and decides whether it is exactly the span that was
 * asked for. parse() strips the unit, then lets number() eat the text from the left, one separator
 * at a time. ofExactAnswer() compares the parsed span with the request, filling in what the caller
 * left open from the span itself.
 */
#include "download/ContentRange.h"

#include <charconv>
#include <limits>

namespace velmora {
namespace {

// A decimal number up to `end`, consumed from `text`.
std::optional<std::int64_t> number(std::string_view& text, char end) {
  // An `end` of 0 means the number must run to the end of the text, so trailing characters fail
  // below.
  const std::size_t at = end ? text.find(end) : text.size();
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view digits = text.substr(0, at);
  std::int64_t value = 0;
  const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops quietly at the first non-digit, so "5x" is caught only by comparing `next`.
  // It also accepts a minus sign, hence the check for negatives; a value too large for 64 bits
  // sets `error`.
  if (error != std::errc() || next != digits.data() + digits.size() || value < 0) return std::nullopt;
  text.remove_prefix(end ? at + 1 : at);
  return value;
}

}  // namespace

std::optional<ContentRange> ContentRange::parse(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const auto first = number(text, '-');
  // A failed piece makes each later one empty too, so checking `total` covers all three.
  const auto last = first ? number(text, '/') : std::nullopt;
  const auto total = last ? number(text, 0) : std::nullopt;
  if (!total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<ContentRange> ContentRange::ofExactAnswer(const http::ResponseHead& head, std::int64_t first,
                                                       std::optional<std::int64_t> length,
                                                       std::optional<std::int64_t> total) {
  if (head.status != 206) return std::nullopt;
  const std::optional<std::string> text = head.header("content-range");
  const std::optional<ContentRange> span = text ? parse(*text) : std::nullopt;
  if (!span) return std::nullopt;
  const std::int64_t whole = total.value_or(span->total);
  // With first 500, no length and a total of 1000, count is 500 and the span must end at 999.
  const std::int64_t count = length.value_or(whole - first);
  if (span->first != first || span->last != first + count - 1 || span->total != whole) return std::nullopt;
  if (head.contentLength && *head.contentLength != count) return std::nullopt;
  return span;
}

}  // namespace velmora
