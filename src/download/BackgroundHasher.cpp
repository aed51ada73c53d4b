#include "download/BackgroundHasher.h"

#include <algorithm>
#include <cstring>

namespace velmora {
namespace {

// Large enough that handing a block over costs nothing next to hashing it; few enough that
// the whole pipeline stays at a few MiB.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBlockCount = 4;

}  // namespace

BackgroundHasher::BackgroundHasher() : blocks_(kBlockCount) {
  for (Block& block : blocks_) {
    block.bytes = std::make_unique<char[]>(kBlockSize);
    idle_.push_back(&block);
  }
  thread_ = std::thread([this] { run(); });
}

BackgroundHasher::~BackgroundHasher() { stop(false); }

void BackgroundHasher::update(const char* data, std::size_t size) {
  while (size > 0) {
    if (!filling_) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !idle_.empty(); });
      filling_ = idle_.front();
      idle_.pop_front();
    }
    const std::size_t count = std::min(size, kBlockSize - filling_->used);
    std::memcpy(filling_->bytes.get() + filling_->used, data, count);
    filling_->used += count;
    data += count;
    size -= count;
    if (filling_->used == kBlockSize) {
      {
        std::lock_guard lock(mutex_);
        queued_.push_back(filling_);
      }
      filling_ = nullptr;
      changed_.notify_all();
    }
  }
}

std::string BackgroundHasher::finalize() {
  if (filling_) {
    std::lock_guard lock(mutex_);
    queued_.push_back(filling_);
    filling_ = nullptr;
  }
  stop(true);
  return hasher_.finalize();
}

void BackgroundHasher::stop(bool drain) {
  {
    std::lock_guard lock(mutex_);
    if (!drain) queued_.clear();
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundHasher::run() {
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
      if (queued_.empty()) return;
      block = queued_.front();
      queued_.pop_front();
    }
    hasher_.update(block->bytes.get(), block->used);
    {
      std::lock_guard lock(mutex_);
      block->used = 0;
      idle_.push_back(block);
    }
    changed_.notify_all();
  }
}

}  // namespace velmora
