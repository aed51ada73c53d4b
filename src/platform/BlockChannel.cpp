
/*
 * Queues shared blocks under one mutex; next sleeps until a block, the total or a drop is there,
 * or a stop is requested.
 */
#include "platform/StopToken.h"
#include "platform/BlockChannel.h"

namespace velmora {

void BlockChannel::push(std::shared_ptr<const ByteBlock> block) {
  {
    std::lock_guard lock(mutex_);
    if (dropped_ || total_) return;
    queued_.push_back(std::move(block));
  }
  changed_.notify_all();
}

void BlockChannel::end(std::int64_t total) {
  {
    std::lock_guard lock(mutex_);
    if (!total_) total_ = total;
  }
  changed_.notify_all();
}

std::shared_ptr<const ByteBlock> BlockChannel::next(stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!waitUntilReady(changed_, lock, stop, [this] { return dropped_ || total_ || !queued_.empty(); })) {
    return nullptr;
  }
  // Blocks queued before end still come out first; a drop discards them.
  if (dropped_ || queued_.empty()) return nullptr;
  std::shared_ptr<const ByteBlock> block = std::move(queued_.front());
  queued_.pop_front();
  return block;
}

std::optional<std::int64_t> BlockChannel::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void BlockChannel::drop() {
  // Outlives the lock, so releasing the last holders, which can run a pool's deleter, happens
  // outside the mutex.
  std::deque<std::shared_ptr<const ByteBlock>> forgotten;
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    forgotten.swap(queued_);
  }
  changed_.notify_all();
}

}  // namespace velmora
