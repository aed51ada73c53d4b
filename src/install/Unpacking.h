#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace velmora::Installer {

// What unpacking a package of `packageSize` bytes into `folder` may write: 20 times the
// package, at least 64 MiB, and never more than the folder's free space minus 128 MiB.
std::int64_t unpackLimit(std::int64_t packageSize, const std::filesystem::path& folder);

// Runs the tool table's tar on `archive` into `folder` (which exists) in the command runner's
// fixed environment, with the table's flags (never the archive's owners or setuid bits), while
// the folder's size is watched: passing `limit` stops tar. Throws InstallError::extractFailed
// (tar failed, ran out of time, or the limit was passed; the folder is then emptied),
// Cancelled on `stop`, or tar's start error.
void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   std::int64_t limit, std::stop_token stop);

// The same for a .tar.xz read from `input` (a descriptor the caller keeps), with the tool
// table's stream form of tar. tar ends once `input` ends.
void unpackStream(int input, const std::filesystem::path& folder, std::int64_t limit,
                  std::stop_token stop);

}  // namespace velmora::Installer
