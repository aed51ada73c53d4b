#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "download/PartialPackage.h"
#include "platform/OwnedDescriptor.h"

namespace velmora {

// This run's hold on the partial package of one release in the user's cache. Every level below
// the user's cache folder was opened without following a link, made here or found to be this
// account's own and private; the package's folder is locked for as long as the object lives, so
// that another run neither uses nor sweeps it meanwhile.
class KeptPartial {
 public:
  KeptPartial(OwnedDescriptor cache, OwnedDescriptor holder, std::string holderName, KeptFile file);
  KeptPartial(KeptPartial&&) = default;
  KeptPartial& operator=(KeptPartial&&) = default;

  // The partial itself, a regular file of this account's with no other name; its descriptor
  // is there until the download takes it.
  KeptFile& file() { return file_; }

  // Removes the package's folder with everything in it, through the descriptors held. Never
  // throws.
  void forget();

 private:
  OwnedDescriptor cache_;
  OwnedDescriptor holder_;  // locked
  std::string holderName_;
  KeptFile file_;
};

namespace PartialCache {

// The installer's bundle identifier, which names its folder in the user's cache folder.
inline constexpr const char* kBundleId = "io.velmora.installer";
// A partial package not touched for this long is removed by the next run.
inline constexpr std::chrono::hours kMaxAge{72};

// The user's cache folder for the installer: ~/Library/Caches/<bundle id> on macOS,
// $XDG_CACHE_HOME/<bundle id> (~/.cache when unset or relative) elsewhere. Nothing when
// VELMORA_PARTIAL_CACHE is "0", or when no home folder is known.
std::optional<std::filesystem::path> folder();

// The partial package of this digest and size, kept under the file name `name` (the
// download's, so that every check of the name still applies), ready for writing: the folder is
// private to the user, every other partial in it that no other run holds has gone (one at
// most), and this one starts empty when it is older than kMaxAge. Something planted in the
// cache (a link, a FIFO, a second name of another file) is removed, never followed. Nothing when
// the cache is off, is not this account's own, cannot be written, has no room for the rest of
// the package (what it kept of it is removed then), or another run holds this package: the
// download then goes to the work folder as without a cache. Never throws.
std::optional<KeptPartial> prepare(const std::string& sha256, std::int64_t size, const std::filesystem::path& name);

}  // namespace PartialCache
}  // namespace velmora
