#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// File-style byte count in decimal units: "512 bytes", "36 KB", "94.4 MB", "1.2 GB".
std::string formatByteCount(std::int64_t bytes);

}  // namespace velmora
