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
#include "platform/OwnedDescriptor.h"

namespace velmora {

// A file kept from an earlier run, opened (and checked) by whoever keeps it: the package is put
// together through this descriptor, never by opening the path again.
struct KeptFile {
  std::filesystem::path path;  // names it in messages, and for reading the finished package
  OwnedDescriptor descriptor;  // read and write; -1 when it could not be opened
};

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
  // file is shorter); the kept bytes are read later, once (see takeInKeptBytes). Throws
  // std::system_error.
  explicit PartialPackage(std::filesystem::path file, std::int64_t keep = 0);
  // The same for a file that is already open.
  PartialPackage(KeptFile kept, std::int64_t keep);
  ~PartialPackage();
  PartialPackage(const PartialPackage&) = delete;
  PartialPackage& operator=(const PartialPackage&) = delete;

  const std::filesystem::path& file() const { return file_; }
  std::int64_t size() const { return size_; }

  // 0, or the errno of the write that failed; the bytes of a failed write are not kept.
  int append(const char* data, std::size_t size);

  // From now on every byte kept, from the first, also goes to `follower`, in order; the bytes
  // already kept are read from the file for it once (together with the digest's reading when
  // that has not happened yet). The follower ends when the file is
  // complete (digest(): end with the size) or thrown away (restart(): dropped).
  void follow(std::shared_ptr<BlockChannel> follower);

  // Reads what the file kept, once, for the digest and the follower alike; later calls (and
  // appends and digest(), which call it first) do nothing more. Throws std::system_error.
  void takeInKeptBytes();

  // Starts again from nothing: the file is emptied (the follower is dropped first, so it never
  // sees the new bytes) and the digest starts afresh. Throws std::system_error.
  void restart();

  // The digest of every byte kept; afterwards nothing more may be appended.
  std::string digest();

  // 0, or the errno of a close that failed (a network volume may report a failed write only
  // here). Closing twice succeeds. The file stays open for restart() until the object goes.
  int close();

 private:
  void keep(std::int64_t keep);
  void publish();
  void readKeptBytes(const std::function<void(const char*, std::size_t)>& use);

  std::filesystem::path file_;
  OwnedDescriptor fd_;
  bool closed_ = false;
  bool keptUnread_ = false;  // kept bytes that neither the digest nor a follower has seen yet
  std::int64_t size_ = 0;
  std::shared_ptr<BlockPool> pool_;
  std::shared_ptr<ByteBlock> filling_;
  std::optional<BackgroundHasher> hasher_;
  std::shared_ptr<BlockChannel> follower_;
};

}  // namespace velmora
