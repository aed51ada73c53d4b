#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

// The Range request header, as the route servers honour it: one range of bytes.
namespace velmora::devservice {

struct WholeBody {};
struct ByteSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive
  std::int64_t length() const { return last - first + 1; }
  bool operator==(const ByteSpan&) const = default;
};
struct Unsatisfiable {};

using RangeAnswer = std::variant<WholeBody, ByteSpan, Unsatisfiable>;

// For a body of `size` bytes: no header (empty text) gives the whole body; "bytes=A-B",
// "bytes=A-" and "bytes=-N" give the span they name, cut at the end of the body; anything
// else (another unit, several ranges, a malformed or empty range, a start at or past the
// end) is unsatisfiable.
RangeAnswer answerRange(std::string_view header, std::int64_t size);

}  // namespace velmora::devservice
