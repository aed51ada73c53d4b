#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {

// Bytes that an unprivileged user may still write on the volume holding `dir`: nothing when
// the volume gives no figure; throws std::system_error when the volume cannot be asked.
using VolumeCapacityQuery = std::function<std::optional<std::int64_t>(const std::filesystem::path& dir)>;

// The blocks left to users other than root.
std::optional<std::int64_t> availableCapacity(const std::filesystem::path& dir);

// A package needs three times its size (archive, unpacked copy, placed copy). Throws
// DownloadError::diskFull(needed × 3, free) when less is free; a volume without a figure
// raises no objection; the query's own error passes through.
void checkFreeSpace(std::int64_t needed, const std::filesystem::path& dir,
                    const VolumeCapacityQuery& query = availableCapacity);

// The space a package of `size` bytes asks for: three times its size, saturating.
std::int64_t spaceNeededFor(std::int64_t size);

}  // namespace velmora
