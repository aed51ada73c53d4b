#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The unit a file-style count of |bytes| is written in: the power of 1000 (0 for bytes, up to
// 4 for TB), its decimals (none for bytes and KB, one above), and the value rounded to them. A
// value that would round to 1000 is given in the next unit.
struct ByteScale {
  int power = 0;
  int decimals = 0;
  double value = 0;
};
ByteScale byteScale(std::int64_t bytes);

// File-style byte count in decimal units: "512 bytes", "36 KB", "94.4 MB", "1.2 GB".
std::string formatByteCount(std::int64_t bytes);

}  // namespace velmora
