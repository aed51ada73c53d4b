#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/BackgroundHasher.h"
#include "platform/BlockChannel.h"
#include "platform/BlockPool.h"

namespace velmora {

// The package file as it is put together from one or more responses: bytes are only ever
// appended, the SHA-256 runs over exactly the bytes kept, and restart() throws everything away.
// Whatever it holds is trusted by nobody before the final size and digest check.
//
// Each byte is written to the file (kept for a later resume) and copied once into a shared
// block, which the hasher and a follower read where it is, strictly in order; a bounded pool of
// blocks keeps memory flat, the writer waiting when its readers lag.
class PartialPackage {
 public:
  // Opens `file`, creating it when absent, and keeps its first `keep` bytes (fewer when the
  // file is shorter); the kept bytes are read once, for the digest. Throws std::system_error.
  explicit PartialPackage(std::filesystem::path file, std::int64_t keep = 0);
  ~PartialPackage();
  PartialPackage(const PartialPackage&) = delete;
  PartialPackage& operator=(const PartialPackage&) = delete;

  const std::filesystem::path& file() const { return file_; }
  std::int64_t size() const { return size_; }

  // 0, or the errno of the write that failed; the bytes of a failed write are not kept.
  int append(const char* data, std::size_t size);

  // From now on every byte kept, from the first, also goes to `follower`, in order; the bytes
  // already kept are read back from the file for it once. The follower ends when the file is
  // complete (digest(): end with the size) or thrown away (restart(): dropped).
  void follow(std::shared_ptr<BlockChannel> follower);

  // Starts again from nothing: the file is replaced by an empty one (a reader following the
  // old one never sees the new bytes) and the digest starts afresh. Throws std::system_error.
  void restart();

  // The digest of every byte kept; afterwards nothing more may be appended.
  std::string digest();

  // 0, or the errno of a close that failed (a network volume may report a failed write only
  // here). Closing twice succeeds.
  int close();

 private:
  void open(bool truncate);
  void publish();
  void readKeptBytes(const std::function<void(const char*, std::size_t)>& use);

  std::filesystem::path file_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::shared_ptr<BlockPool> pool_;
  std::shared_ptr<ByteBlock> filling_;
  std::optional<BackgroundHasher> hasher_;
  std::shared_ptr<BlockChannel> follower_;
};

}  // namespace velmora
