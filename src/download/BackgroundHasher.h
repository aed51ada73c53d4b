#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/SHA256Hasher.h"

namespace velmora {

// SHA-256 computed on a thread of its own, so that hashing one block overlaps receiving and
// writing the next. update() copies the bytes into one of a few fixed blocks and waits only
// when all of them are still being hashed: memory stays the same whatever the file's size.
class BackgroundHasher {
 public:
  BackgroundHasher();
  // Drops whatever is still queued.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  void update(const char* data, std::size_t size);
  // Waits for every byte given so far; 64 lower-case hexadecimal characters. Called once.
  std::string finalize();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };

  void run();
  void stop(bool drain);

  std::vector<Block> blocks_;
  std::deque<Block*> idle_;
  std::deque<Block*> queued_;
  Block* filling_ = nullptr;  // caller's side only
  bool closing_ = false;
  SHA256Hasher hasher_;  // the thread's until it has ended
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace velmora
