
/*
 * Lends out a fixed set of blocks: take pops a free one and wraps it in a shared_ptr whose deleter
 * puts it back and wakes waiting writers.
 */
#include "platform/StopToken.h"
#include "platform/BlockPool.h"

namespace velmora {

std::shared_ptr<BlockPool> BlockPool::make(std::size_t blockSize, std::size_t count) {
  // make_shared cannot reach the private constructor.
  return std::shared_ptr<BlockPool>(new BlockPool(blockSize, count));
}

BlockPool::BlockPool(std::size_t blockSize, std::size_t count) : blockSize_(blockSize) {
  for (std::size_t i = 0; i < count; ++i) {
    auto block = std::make_unique<ByteBlock>();
    block->bytes = std::make_unique_for_overwrite<char[]>(blockSize);
    block->capacity = blockSize;
    // free_ holds bare pointers; blocks_ owns the storage for the pool's whole life.
    free_.push_back(block.get());
    blocks_.push_back(std::move(block));
  }
}

std::shared_ptr<ByteBlock> BlockPool::take(stop_token stop) {
  ByteBlock* block = nullptr;
  {
    std::unique_lock lock(mutex_);
    if (!waitUntilReady(returned_, lock, stop, [this] { return !free_.empty(); })) return nullptr;
    block = free_.back();
    free_.pop_back();
  }
  // Clears the size left by the previous holder; the old bytes stay in place.
  block->size = 0;
  // The pool lives as long as any of its blocks is held.
  return std::shared_ptr<ByteBlock>(block, [pool = shared_from_this()](ByteBlock* given) { pool->giveBack(given); });
}

void BlockPool::giveBack(ByteBlock* block) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  returned_.notify_all();
}

}  // namespace velmora
