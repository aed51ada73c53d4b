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
// Each byte is copied once into a shared block. A thread of the package's own writes each full
// block to the file (kept for a later resume) and only then hands it to the hasher and a
// follower, which read it where it is, strictly in order: whoever appends never waits for the
// file system, and the digest and the follower only ever see bytes the file holds. A bounded
// pool of blocks keeps memory flat, whoever appends waiting when the file or the readers lag.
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

  // 0, or the errno of a write that failed, this call's or an earlier one's: the file ends
  // where the last write that went through did, size() says so, and nothing given after that
  // is kept.
  int append(const char* data, std::size_t size);

  // Waits until the file holds every byte appended; 0, or the errno as append() gives it.
  int flush();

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

  // The digest of every byte kept; afterwards nothing more may be appended. Throws
  // std::system_error when the last bytes could not be written.
  std::string digest();

  // 0, or the errno of a write (see flush()) or of a close that failed (a network volume may
  // report a failed write only here). Closing twice succeeds. The file stays open for restart()
  // until the object goes.
  int close();

 private:
  class Writer;

  void keep(std::int64_t keep);
  void publish();
  int settle();
  int failedWrite(int error);
  void handOn(std::shared_ptr<const ByteBlock> block);
  void readKeptBytes(const std::function<void(const char*, std::size_t)>& use);

  std::filesystem::path file_;
  OwnedDescriptor fd_;
  bool closed_ = false;
  bool keptUnread_ = false;  // kept bytes that neither the digest nor a follower has seen yet
  int errorUntold_ = 0;      // a failed write that the next append or flush reports
  std::int64_t size_ = 0;
  std::shared_ptr<BlockPool> pool_;
  std::shared_ptr<ByteBlock> filling_;
  std::optional<BackgroundHasher> hasher_;
  std::shared_ptr<BlockChannel> follower_;
  std::unique_ptr<Writer> writer_;  // last: its thread hands blocks to the readers above
};

}  // namespace velmora
