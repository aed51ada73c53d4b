
/*
 * Feeds queued blocks to a single SHA-256 state on a worker thread; finalize() touches that state
 * only after joining the thread, so the two never use it at once.
 */
#include "platform/StopToken.h"
#include "download/BackgroundHasher.h"

namespace velmora {

BackgroundHasher::BackgroundHasher() : thread_([this](stop_token stop) { run(stop); }) {}

BackgroundHasher::~BackgroundHasher() {
  queue_.drop();
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void BackgroundHasher::add(std::shared_ptr<const ByteBlock> block) { queue_.push(std::move(block)); }

std::string BackgroundHasher::finalize() {
  queue_.end(0);
  if (thread_.joinable()) thread_.join();
  return hasher_.finalize();
}

void BackgroundHasher::run(stop_token stop) {
  // A null block from the queue ends the loop.
  while (const std::shared_ptr<const ByteBlock> block = queue_.next(stop)) {
    hasher_.update(block->data(), block->size);
  }
}

}  // namespace velmora
