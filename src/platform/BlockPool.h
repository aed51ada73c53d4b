#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/StopToken.h"

namespace velmora {

// A block of bytes handed, read-only, to several readers at once (a hasher, an unpacker): each
// holds it as long as it needs it, and the storage goes back to its pool with the last holder.
struct ByteBlock {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;

  const char* data() const { return bytes.get(); }
};

// A fixed number of blocks, made once: whatever the data's length, the memory stays the same,
// and a writer that runs ahead of its readers waits for a block to come back.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  static std::shared_ptr<BlockPool> make(std::size_t blockSize, std::size_t count);
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // An empty block, waiting while every block is held; null when `stop` comes first.
  std::shared_ptr<ByteBlock> take(stop_token stop = {});

  std::size_t blockSize() const { return blockSize_; }

 private:
  BlockPool(std::size_t blockSize, std::size_t count);
  void giveBack(ByteBlock* block);

  std::size_t blockSize_;
  std::vector<std::unique_ptr<ByteBlock>> blocks_;
  std::vector<ByteBlock*> free_;  // under mutex_
  std::mutex mutex_;
  std::condition_variable_any returned_;
};

}  // namespace velmora
