#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// A 206's "Content-Range: bytes FIRST-LAST/TOTAL". Anything else (another unit, "*" as the
// total, a last byte before the first, text around the numbers) is no span at all.
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;

  static std::optional<ContentRange> parse(std::string_view text);

  // Exactly the rest of a `total`-byte file from `start`: nothing less will be appended.
  bool isRestFrom(std::int64_t start, std::int64_t expectedTotal) const {
    return first == start && total == expectedTotal && last == total - 1;
  }
};

}  // namespace velmora
