#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Http.h"

namespace velmora {

// A 206's "Content-Range: bytes FIRST-LAST/TOTAL". Anything else (another unit, "*" as the
// total, a last byte before the first, text around the numbers) is no span at all.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;

  static std::optional<ContentRange> parse(std::string_view text);

  // The one judge of an answer to a Range request: its span when it is a 206 carrying exactly
  // `length` bytes from `first` (the rest of the file when no length is given) of a `total`-byte
  // file (the answer's own total when none is known), with a Content-Length, if it gives one,
  // that says the same. Nothing for any other answer: nothing of it is used.
  static std::optional<ContentRange> ofExactAnswer(const http::ResponseHead& head, std::int64_t first,
                                                   std::optional<std::int64_t> length,
                                                   std::optional<std::int64_t> total);
};

}  // namespace velmora
