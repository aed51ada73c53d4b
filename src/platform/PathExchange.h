#pragma once

#include <filesystem>

namespace velmora {

// Swaps two existing entries of one file system in a single step, so that neither name is ever
// missing, not even when the process dies half-way: renameat2(RENAME_EXCHANGE) on Linux,
// renamex_np(RENAME_SWAP) on macOS. Returns false, changing nothing, when this system or file
// system cannot swap; any other failure throws std::filesystem::filesystem_error.
bool exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace velmora
