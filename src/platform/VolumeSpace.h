#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora {

// Bytes an unprivileged user may still write on the volume holding `path` (the blocks left to
// users other than root), saturated to the int64 range. Throws std::system_error when the volume
// cannot be asked.
std::int64_t bytesAvailableToUser(const std::filesystem::path& path);

}  // namespace velmora
