#pragma once

#include <memory>
#include <string>
#include <thread>

#include "download/SHA256Hasher.h"
#include "platform/BlockChannel.h"
#include "platform/StopToken.h"

namespace velmora {

// SHA-256 computed on a thread of its own, so that hashing one block overlaps receiving and
// writing the next. It reads the writer's blocks where they are, shared with any other reader:
// no copy of its own, and memory bounded by the writer's pool.
class BackgroundHasher {
 public:
  BackgroundHasher();
  // Drops whatever is still queued.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // The next block of the data, in order; held until it has been hashed.
  void add(std::shared_ptr<const ByteBlock> block);
  // Waits for every block given so far; 64 lower-case hexadecimal characters. Called once.
  std::string finalize();

 private:
  void run(stop_token stop);

  BlockChannel queue_;
  SHA256Hasher hasher_;  // the thread's until it has ended
  jthread thread_;  // last: starts once the rest exists
};

}  // namespace velmora
