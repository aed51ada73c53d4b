#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/StopToken.h"

namespace velmora {

// What a folder's content takes: each entry counts its size or its allocated blocks, whichever
// is larger (so sparse files count at their full length), and at least one tar header (so a
// flood of empty files counts too). The tree is walked through descriptors, each folder opened
// relative to the one above, so no depth and no length of path escapes it. Entries that vanish
// while they are counted are skipped; anything else that cannot be measured throws
// std::system_error, saying where.
std::int64_t unpackedSize(const std::filesystem::path& folder);

// Measures a folder again and again on a thread of its own while something unpacks into it,
// and requests `trip` to stop once unpackedSize() passes `limit` or fails. Stops measuring when
// destroyed.
class UnpackedSizeWatch {
 public:
  UnpackedSizeWatch(std::filesystem::path folder, std::int64_t limit, stop_source trip);
  ~UnpackedSizeWatch();
  UnpackedSizeWatch(const UnpackedSizeWatch&) = delete;
  UnpackedSizeWatch& operator=(const UnpackedSizeWatch&) = delete;

  // True once the limit was seen passed.
  bool tripped() const { return tripped_; }
  // Why the folder could not be measured, once that happened.
  std::optional<std::string> failure() const;

 private:
  std::atomic<bool> tripped_{false};
  mutable std::mutex failureLock_;
  std::optional<std::string> failure_;
  jthread measuring_;
};

}  // namespace velmora
