#include "platform/GrowingFileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/StopToken.h"

namespace velmora {
namespace {

// How long a reader that has caught up sleeps before it looks again; the writer does not
// signal each write, so that it never waits for the reader.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

}  // namespace

GrowingFileReader::GrowingFileReader(std::filesystem::path file) : file_(std::move(file)) {}

GrowingFileReader::~GrowingFileReader() { close(); }

void GrowingFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

bool GrowingFileReader::open() {
  if (fd_ >= 0) return true;
  if (closed_) throw std::system_error(EBADF, std::generic_category(), "read " + file_.string());
  fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ >= 0) return true;
  if (errno == ENOENT) return false;  // not created yet
  throw std::system_error(errno, std::generic_category(), "open " + file_.string());
}

void GrowingFileReader::waitForMore(stop_token& stop) {
  std::unique_lock guard(lock_);
  waitFor(changed_, guard, stop, kPollInterval, [this] { return finalSize_.has_value(); });
}

std::size_t GrowingFileReader::read(char* buffer, std::size_t size, stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<std::int64_t> finalSize;
    {
      std::lock_guard guard(lock_);
      finalSize = finalSize_;
    }
    if (open()) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "read " + file_.string());
      }
      if (n > 0) {
        offset_ += n;
        if (finalSize && offset_ > *finalSize) {
          throw std::system_error(EFBIG, std::generic_category(), "read " + file_.string());
        }
        return static_cast<std::size_t>(n);
      }
      // The end for now. Once the writer is done, everything it wrote is visible: a file that
      // ends short of its announced size was cut by someone else.
      if (finalSize) {
        if (offset_ >= *finalSize) return 0;
        throw std::system_error(EIO, std::generic_category(), "read " + file_.string() + ": shorter than announced");
      }
    } else if (finalSize) {
      throw std::system_error(ENOENT, std::generic_category(), "open " + file_.string());
    }
    if (!finalSize) waitForMore(stop);
  }
  return 0;
}

void GrowingFileReader::complete(std::int64_t size) {
  {
    std::lock_guard guard(lock_);
    finalSize_ = size;
  }
  changed_.notify_all();
}

}  // namespace velmora
