#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/StopToken.h"

namespace velmora::Installer {

// How long tar may take to unpack a package file, in seconds.
inline constexpr double kTarTimeLimit = 900;

// A time limit kept by whoever feeds tar: tar runs until `up` is requested, then fails as a tar
// that did not finish within `seconds`.
struct FedTarTime {
  double seconds = kTarTimeLimit;
  stop_token up;
};

// How much unpacking may write, and what set that figure.
struct UnpackLimit {
  UnpackLimit(std::int64_t bytes = 0, std::optional<std::int64_t> freeSpace = std::nullopt)
      : bytes(bytes), freeSpace(freeSpace) {}

  std::int64_t bytes;
  // The folder's free space, when that (less the margin) set the limit rather than the
  // package's size: passing it means the disk is too full, not that the package is a bomb.
  std::optional<std::int64_t> freeSpace;
};

// What unpacking a package of `packageSize` bytes into `folder` may write: 20 times the
// package, at least 64 MiB, and never more than the folder's free space minus 128 MiB.
UnpackLimit unpackLimit(std::int64_t packageSize, const std::filesystem::path& folder);

// Refuses a package whose name does not end in .xz or .txz (any case) with
// InstallError::extractFailed: only tar.xz packages are unpacked.
void requireTarXzName(const std::filesystem::path& archive);

// Runs the tool table's tar on `archive` into `folder` (which exists) in the command runner's
// fixed environment, with the table's flags (never the archive's owners or setuid bits), while
// the folder's size is watched: passing `limit` stops tar. Throws InstallError::extractFailed
// (tar failed, ran out of time, the limit was passed or the folder could not be measured; the
// folder is then emptied), Cancelled on `stop`, or tar's start error. tar has kTarTimeLimit.
void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                   UnpackLimit limit, stop_token stop);

// The same for a .tar.xz read from `input` (a descriptor the caller keeps), with the tool
// table's stream form of tar. tar ends once `input` ends. Its time is the feeder's to keep: a
// tar waiting for bytes that have not been downloaded yet is not running late.
void unpackStream(int input, const std::filesystem::path& folder, UnpackLimit limit,
                  stop_token stop, FedTarTime time);

}  // namespace velmora::Installer
