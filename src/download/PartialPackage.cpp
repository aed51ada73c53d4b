#include "download/PartialPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/StopToken.h"

namespace velmora {
namespace {

// Large enough that handing a block over costs nothing next to hashing it; few enough that
// the whole pipeline stays at a few MiB.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBlockCount = 8;
// A block goes to the file in writes of this size: a larger write lets the page cache take
// large folios, which on a virtual machine that hands free memory back to its host cost more
// to fault in than they save (a 1 GiB download took up to four times as long).
constexpr std::size_t kWriteSize = 64 * 1024;

[[noreturn]] void fail(const char* operation, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), std::string(operation) + " " + file.string());
}

}  // namespace

// Writes full blocks in order, each where the file ends, on a thread of its own, and hands each
// on once it is written. After a failed write the file ends where the last write that went
// through did (within the block, perhaps), and nothing more is taken until the owner is told.
class PartialPackage::Writer {
 public:
  Writer(int fd, std::int64_t at, std::function<void(std::shared_ptr<const ByteBlock>)> handOn)
      : fd_(fd), written_(at), handOn_(std::move(handOn)), thread_([this](stop_token stop) { run(stop); }) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void push(std::shared_ptr<const ByteBlock> block) {
    {
      std::lock_guard lock(mutex_);
      if (failure_ != 0) return;
      queued_.push_back(std::move(block));
    }
    changed_.notify_all();
  }

  // The errno of a failed write not told yet, without waiting; 0 when there is none.
  int takeFailure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, 0);
  }

  // Waits until every block pushed is written or given up; then as takeFailure().
  int drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
    return std::exchange(failure_, 0);
  }

  // Forgets what is queued and any failure; the file is taken to end at `at`.
  void reset(std::int64_t at) {
    std::unique_lock lock(mutex_);
    queued_.clear();
    changed_.wait(lock, [this] { return !busy_; });
    failure_ = 0;
    written_ = at;
  }

  std::int64_t written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  void run(stop_token stop) {
    std::unique_lock lock(mutex_);
    while (waitUntilReady(changed_, lock, stop, [this] { return !queued_.empty(); })) {
      std::shared_ptr<const ByteBlock> block = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
      const std::int64_t at = written_;
      lock.unlock();
      std::size_t done = 0;
      const int error = writeAt(*block, at, done);
      if (error == 0) {
        handOn_(std::move(block));
      } else if (done > 0) {
        handOn_(prefixOf(*block, done));
      }
      block.reset();
      lock.lock();
      busy_ = false;
      written_ = at + static_cast<std::int64_t>(done);
      if (error != 0) {
        failure_ = error;
        queued_.clear();
      }
      changed_.notify_all();
    }
  }

  // 0, or the errno of the write that failed; `done` bytes went into the file before it.
  int writeAt(const ByteBlock& block, std::int64_t at, std::size_t& done) const {
    while (done < block.size) {
      const ssize_t written = ::pwrite(fd_, block.data() + done, std::min(kWriteSize, block.size - done),
                                       at + static_cast<std::int64_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written == 0 ? EIO : errno;
        // The file ends where the last write that went through did, whatever this one left.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, at + static_cast<std::int64_t>(done));
        return error;
      }
      done += static_cast<std::size_t>(written);
    }
    return 0;
  }

  // What a write that failed halfway did put into the file, for the readers; a copy of its own,
  // as the readers may still hold the whole block.
  static std::shared_ptr<const ByteBlock> prefixOf(const ByteBlock& block, std::size_t size) {
    auto prefix = std::make_shared<ByteBlock>();
    prefix->bytes = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(prefix->bytes.get(), block.data(), size);
    prefix->capacity = size;
    prefix->size = size;
    return prefix;
  }

  const int fd_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<const ByteBlock>> queued_;  // under mutex_, as the rest below
  std::int64_t written_;
  int failure_ = 0;
  bool busy_ = false;
  std::function<void(std::shared_ptr<const ByteBlock>)> handOn_;
  jthread thread_;  // last: starts once the rest exists
};

PartialPackage::PartialPackage(std::filesystem::path file, std::int64_t keep)
    : file_(std::move(file)), pool_(BlockPool::make(kBlockSize, kBlockCount)) {
  fd_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (keep <= 0 ? O_TRUNC : 0), 0600));
  if (fd_.get() < 0) fail("open", file_);
  this->keep(keep);
}

PartialPackage::PartialPackage(KeptFile kept, std::int64_t keep)
    : file_(std::move(kept.path)), fd_(std::move(kept.descriptor)), pool_(BlockPool::make(kBlockSize, kBlockCount)) {
  if (fd_.get() < 0) {
    errno = EBADF;
    fail("open", file_);
  }
  this->keep(keep);
}

void PartialPackage::keep(std::int64_t keep) {
  hasher_.emplace();
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) fail("stat", file_);
  const std::int64_t kept = std::clamp<std::int64_t>(keep, 0, status.st_size);
  if (kept != status.st_size && ::ftruncate(fd_.get(), kept) != 0) fail("truncate", file_);
  size_ = kept;
  keptUnread_ = kept > 0;
  writer_ = std::make_unique<Writer>(fd_.get(), size_,
                                     [this](std::shared_ptr<const ByteBlock> block) { handOn(std::move(block)); });
}

void PartialPackage::takeInKeptBytes() {
  if (!keptUnread_) return;
  keptUnread_ = false;
  readKeptBytes([this](const char* data, std::size_t size) {
    auto filled = pool_->take();
    std::memcpy(filled->bytes.get(), data, size);
    filled->size = size;
    std::shared_ptr<const ByteBlock> block = std::move(filled);
    if (follower_) follower_->push(block);
    hasher_->add(std::move(block));
  });
}

PartialPackage::~PartialPackage() {
  if (follower_) follower_->drop();
  // What arrived is written before the file is let go: a later run resumes after it.
  close();
  writer_.reset();
}

// The bytes kept so far, from the file, in pieces of at most a block.
void PartialPackage::readKeptBytes(const std::function<void(const char*, std::size_t)>& use) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  const std::int64_t end = size_ - static_cast<std::int64_t>(filling_ ? filling_->size : 0);
  for (std::int64_t at = 0; at < end;) {
    const ssize_t n =
        ::pread(fd_.get(), buffer.get(), static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, end - at)), at);
    if (n < 0 && errno == EINTR) continue;
    // A file that ends early was shortened by someone else: errno says nothing then.
    if (n == 0) errno = EIO;
    if (n <= 0) fail("read", file_);
    use(buffer.get(), static_cast<std::size_t>(n));
    at += n;
  }
}

void PartialPackage::follow(std::shared_ptr<BlockChannel> follower) {
  // The file holds every full block before it is read for the follower; a failed write is
  // told by the next append.
  if (const int error = settle(); error != 0) errorUntold_ = error;
  if (follower_) follower_->drop();
  follower_ = std::move(follower);
  if (size_ == 0 || !follower_ || keptUnread_) return;  // what was kept is read for both at once
  readKeptBytes([this](const char* data, std::size_t size) {
    auto block = pool_->take();
    std::memcpy(block->bytes.get(), data, size);
    block->size = size;
    follower_->push(std::move(block));
  });
  // The block being filled is published later, to both readers.
}

int PartialPackage::append(const char* data, std::size_t size) {
  takeInKeptBytes();
  if (const int error = std::exchange(errorUntold_, 0); error != 0) return error;
  if (const int error = writer_->takeFailure(); error != 0) return failedWrite(error);
  size_ += static_cast<std::int64_t>(size);
  while (size > 0) {
    if (!filling_) filling_ = pool_->take();
    const std::size_t count = std::min(size, filling_->capacity - filling_->size);
    std::memcpy(filling_->bytes.get() + filling_->size, data, count);
    filling_->size += count;
    data += count;
    size -= count;
    if (filling_->size == filling_->capacity) publish();
  }
  return 0;
}

int PartialPackage::flush() {
  if (const int error = std::exchange(errorUntold_, 0); error != 0) return error;
  publish();
  return settle();
}

// Waits for the writer; after a failed write the package ends where the file does.
int PartialPackage::settle() {
  const int error = writer_->drain();
  return error == 0 ? 0 : failedWrite(error);
}

int PartialPackage::failedWrite(int error) {
  filling_.reset();
  size_ = writer_->written();
  return error;
}

void PartialPackage::publish() {
  if (!filling_) return;
  writer_->push(std::move(filling_));
  filling_.reset();
}

// On the writer's thread, once the block is in the file.
void PartialPackage::handOn(std::shared_ptr<const ByteBlock> block) {
  if (follower_) follower_->push(block);
  hasher_->add(std::move(block));
}

void PartialPackage::restart() {
  if (follower_) follower_->drop();
  filling_.reset();
  writer_->reset(0);
  errorUntold_ = 0;
  follower_.reset();
  hasher_.reset();
  if (fd_.get() < 0) {
    errno = EBADF;
    fail("truncate", file_);
  }
  // The same file, emptied: its name is never opened again.
  if (::ftruncate(fd_.get(), 0) != 0) fail("truncate", file_);
  size_ = 0;
  keptUnread_ = false;
  closed_ = false;
  hasher_.emplace();
}

std::string PartialPackage::digest() {
  takeInKeptBytes();
  if (const int error = flush(); error != 0) {
    errno = error;
    fail("write", file_);
  }
  // The follower has everything: what it has not read yet stays its own, whatever happens to
  // this file afterwards.
  if (follower_) follower_->end(size_);
  follower_.reset();
  return hasher_->finalize();
}

int PartialPackage::close() {
  if (fd_.get() < 0 || closed_) return 0;
  if (const int error = flush(); error != 0) return error;
  closed_ = true;
  // A network volume may report a failed write only when a descriptor of the file is closed:
  // closing a copy asks it, and keeps the file itself for a restart.
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  return ::close(copy) == 0 ? 0 : errno;
}

}  // namespace velmora
