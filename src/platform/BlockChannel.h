#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/BlockPool.h"
#include "platform/StopToken.h"

namespace velmora {

// Blocks from one writer to one reader, in the order written. It holds no memory of its own:
// the writer's pool bounds what is in flight. A reader that lets go (drop) makes the channel
// forget what is queued and everything written later, so the writer never waits for it.
class BlockChannel {
 public:
  // Any thread. Ignored after drop().
  void push(std::shared_ptr<const ByteBlock> block);
  // The writer is done; `total` bytes were pushed in all.
  void end(std::int64_t total);

  // The next block; null at the end, after drop(), or when `stop` comes first.
  std::shared_ptr<const ByteBlock> next(stop_token stop);
  // What end() said, once next() has returned null at the end.
  std::optional<std::int64_t> total() const;
  void drop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<const ByteBlock>> queued_;
  std::optional<std::int64_t> total_;
  bool dropped_ = false;
};

}  // namespace velmora
