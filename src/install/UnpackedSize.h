#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <thread>

namespace velmora {

// What a folder's content takes: each entry counts its size or its allocated blocks, whichever
// is larger (so sparse files count at their full length), and at least one tar header (so a
// flood of empty files counts too). Entries that vanish while they are counted are skipped.
std::int64_t unpackedSize(const std::filesystem::path& folder);

// Measures a folder again and again on a thread of its own while something unpacks into it,
// and requests `trip` to stop once unpackedSize() passes `limit`. Stops measuring when
// destroyed.
class UnpackedSizeWatch {
 public:
  UnpackedSizeWatch(std::filesystem::path folder, std::int64_t limit, std::stop_source trip);
  ~UnpackedSizeWatch();
  UnpackedSizeWatch(const UnpackedSizeWatch&) = delete;
  UnpackedSizeWatch& operator=(const UnpackedSizeWatch&) = delete;

  // True once the limit was seen passed.
  bool tripped() const { return tripped_; }

 private:
  std::atomic<bool> tripped_{false};
  std::jthread measuring_;
};

}  // namespace velmora
