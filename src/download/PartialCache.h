#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::PartialCache {

// The installer's bundle identifier, which names its folder in the user's cache folder.
inline constexpr const char* kBundleId = "io.velmora.installer";
// A partial package not touched for this long is removed by the next run.
inline constexpr std::chrono::hours kMaxAge{72};

// The user's cache folder for the installer: ~/Library/Caches/<bundle id> on macOS,
// $XDG_CACHE_HOME/<bundle id> (~/.cache when unset or relative) elsewhere. Nothing when
// VELMORA_PARTIAL_CACHE is "0", or when no home folder is known.
std::optional<std::filesystem::path> folder();

// Where the partial package of this digest and size is kept under the file name `name` (the
// download's, so that every check of the name still applies), made ready for writing: the
// folder exists (private to the user), every other partial in it has gone (one at most), and so
// has this one when it is older than kMaxAge. Nothing when the cache is off or cannot be
// written: the download then goes to the work folder as without a cache. Never throws.
std::optional<std::filesystem::path> prepare(const std::string& sha256, std::int64_t size,
                                             const std::filesystem::path& name);

// Removes the partial kept for this digest and size, if any. Never throws.
void forget(const std::string& sha256, std::int64_t size);

}  // namespace velmora::PartialCache
