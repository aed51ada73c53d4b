#include "download/PartialPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmora {
namespace {

// Large enough that handing a block over costs nothing next to hashing it; few enough that
// the whole pipeline stays at a few MiB.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBlockCount = 8;

[[noreturn]] void fail(const char* operation, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), std::string(operation) + " " + file.string());
}

}  // namespace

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
  if (::lseek(fd_.get(), size_, SEEK_SET) < 0) fail("seek", file_);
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
  close();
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
  const char* next = data;
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(fd_.get(), next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Nothing of a failed write is kept: the file ends where the digest does.
      if (::ftruncate(fd_.get(), size_) == 0) ::lseek(fd_.get(), size_, SEEK_SET);
      return error;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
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

void PartialPackage::publish() {
  if (!filling_) return;
  std::shared_ptr<const ByteBlock> block = std::move(filling_);
  filling_.reset();
  if (follower_) follower_->push(block);
  hasher_->add(std::move(block));
}

void PartialPackage::restart() {
  if (follower_) follower_->drop();
  follower_.reset();
  filling_.reset();
  hasher_.reset();
  if (fd_.get() < 0) {
    errno = EBADF;
    fail("truncate", file_);
  }
  // The same file, emptied: its name is never opened again.
  if (::ftruncate(fd_.get(), 0) != 0) fail("truncate", file_);
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) fail("seek", file_);
  size_ = 0;
  keptUnread_ = false;
  closed_ = false;
  hasher_.emplace();
}

std::string PartialPackage::digest() {
  takeInKeptBytes();
  publish();
  // The follower has everything: what it has not read yet stays its own, whatever happens to
  // this file afterwards.
  if (follower_) follower_->end(size_);
  follower_.reset();
  return hasher_->finalize();
}

int PartialPackage::close() {
  if (fd_.get() < 0 || closed_) return 0;
  closed_ = true;
  // A network volume may report a failed write only when a descriptor of the file is closed:
  // closing a copy asks it, and keeps the file itself for a restart.
  const int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  return ::close(copy) == 0 ? 0 : errno;
}

}  // namespace velmora
