#include "BodyStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "LoopbackServer.h"

namespace velmora::devservice {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFullSpeedChunk = 256 * 1024;
// The lower bound keeps very slow rates from rounding to an empty chunk: 40 bytes per second
// divided by 50 is 0, and a zero-sized read would look like the end of the body.
constexpr std::size_t kSmallestPacedChunk = 16;
constexpr std::int64_t kPacedChunksPerSecond = 50;

// Keeps its own offset and passes it to pread, so the descriptor's file position plays no part.
// length_ stays at the full span while left_ shrinks, so length() gives the same answer before and
// after reads.
class FileSpan : public BodySource {
 public:
  FileSpan(const std::string& path, std::int64_t first, std::int64_t length)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
        next_(first),
        left_(length),
        length_(length) {
    // A throw here leaves the object unconstructed, so the destructor does not run and close never
    // sees the bad descriptor.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  ~FileSpan() override { ::close(fd_); }

  std::optional<std::int64_t> length() const override { return length_; }

  std::size_t read(char* into, std::size_t size) override {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, size));
    if (want == 0) return 0;
    ssize_t count = 0;
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    do {
      count = ::pread(fd_, into, want, next_);
    } while (count < 0 && errno == EINTR);
    // A file that shrank under the answer cannot keep its Content-Length.
    if (count <= 0) throw std::runtime_error("the package file could not be read to its end");
    next_ += count;
    left_ -= count;
    return static_cast<std::size_t>(count);
  }

 private:
  int fd_;
  std::int64_t next_;
  std::int64_t left_;
  std::int64_t length_;
};

class TextBody : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  std::optional<std::int64_t> length() const override {
    return static_cast<std::int64_t>(text_.size());
  }
  std::size_t read(char* into, std::size_t size) override {
    // next_ never passes the text's size, so the subtraction cannot wrap; at the end it gives 0,
    // which tells the sender that the body is over.
    const std::size_t count = std::min(size, text_.size() - next_);
    std::copy_n(text_.data() + next_, count, into);
    next_ += count;
    return count;
  }

 private:
  std::string text_;
  std::size_t next_ = 0;
};

// Gives start_ once and then filler_ without end. next_ runs on across reads, so a start longer
// than one chunk continues where the last read stopped. read never returns 0, so sending stops
// when a pause or a write fails.
class EndlessBody : public BodySource {
 public:
  EndlessBody(std::string start, char filler) : start_(std::move(start)), filler_(filler) {}
  std::optional<std::int64_t> length() const override { return std::nullopt; }
  std::size_t read(char* into, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i, ++next_) {
      into[i] = next_ < start_.size() ? start_[next_] : filler_;
    }
    return size;
  }

 private:
  std::string start_;
  char filler_;
  std::size_t next_ = 0;
};

// Streams one body; lives as long as the response's provider.
class BodySender {
 public:
  BodySender(std::unique_ptr<BodySource> source, BodyPlan plan)
      : source_(std::move(source)), plan_(plan) {
    // The buffer size sets the pace's grain, about 50 chunks a second: a rate of 5000000 gives
    // chunks of 100000 bytes, and 200 gives the minimum of 16, one every 80 ms.
    std::size_t chunk = kFullSpeedChunk;
    std::optional<std::int64_t> rate = plan_.rate;
    if (!rate && plan_.budget) rate = plan_.budget->rate();
    if (rate) {
      chunk = static_cast<std::size_t>(std::clamp<std::int64_t>(
          *rate / kPacedChunksPerSecond, kSmallestPacedChunk, kFullSpeedChunk));
    }
    buffer_.resize(chunk);
  }

  // The whole body in one call. False closes the connection: the planned end, a client that
  // left, a file that could not be read, or a second call for more than the true body.
  bool send(httplib::DataSink& sink) {
    if (started_) return false;
    started_ = true;
    Connection* connection = Connection::current();
    if (!connection) return false;
    const auto start = Clock::now();
    const bool cut = plan_.end != BodyEnd::complete;
    std::int64_t sent = 0;
    while (true) {
      std::size_t want = buffer_.size();
      if (cut) want = static_cast<std::size_t>(std::min<std::int64_t>(want, plan_.endAfter - sent));
      if (plan_.trickleAfter) {
        // Up to the trickle at full pace, then one byte at a time.
        const std::int64_t beforeTrickle = std::max<std::int64_t>(*plan_.trickleAfter - sent, 1);
        want = static_cast<std::size_t>(std::min<std::int64_t>(want, beforeTrickle));
      }
      if (want == 0) break;
      std::size_t count = 0;
      try {
        count = source_->read(buffer_.data(), want);
      } catch (const std::runtime_error&) {
        return false;
      }
      if (count == 0) {  // the true body ended first: nothing to cut
        if (plan_.chunked) sink.done();
        return true;
      }
      if (!pace(*connection, start, sent, count)) return false;
      // Counted first, so that a client holding the bytes never reads a smaller count.
      if (plan_.sentBytes) *plan_.sentBytes += static_cast<std::int64_t>(count);
      if (plan_.requestBytes) *plan_.requestBytes += static_cast<std::int64_t>(count);
      if (!sink.write(buffer_.data(), count)) return false;
      sent += static_cast<std::int64_t>(count);
    }
    switch (plan_.end) {
      case BodyEnd::complete:
      case BodyEnd::close:
        break;
      case BodyEnd::hang:
        connection->holdUntilReleased();
        connection->silence();
        break;
      case BodyEnd::reset:
        connection->reset();
        break;
    }
    return false;
  }

 private:
  // Waits until the `count` bytes after the first `sent` may leave; false when the client left.
  bool pace(Connection& connection, Clock::time_point start, std::int64_t sent, std::size_t count) {
    if (plan_.trickleAfter && sent >= *plan_.trickleAfter) return connection.pause(plan_.trickleEvery);
    if (plan_.rate) {
      // Each chunk is paid for before it leaves, so no stretch from the start runs faster.
      const auto due = start + std::chrono::nanoseconds((sent + static_cast<std::int64_t>(count)) *
                                                        1'000'000'000 / *plan_.rate);
      return connection.pause(due - Clock::now());
    }
    if (plan_.budget) {
      const auto due = plan_.budget->reserve(static_cast<std::int64_t>(count));
      return connection.pause(due - Clock::now());
    }
    return true;
  }

  std::unique_ptr<BodySource> source_;
  BodyPlan plan_;
  std::vector<char> buffer_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<BodySource> fileSpan(const std::string& path, std::int64_t first,
                                     std::int64_t length) {
  return std::make_unique<FileSpan>(path, first, length);
}

std::unique_ptr<BodySource> textBody(std::string text) {
  return std::make_unique<TextBody>(std::move(text));
}

std::unique_ptr<BodySource> endlessBody(std::string start, char filler) {
  return std::make_unique<EndlessBody>(std::move(start), filler);
}

void attachBody(httplib::Response& response, const std::string& contentType,
                std::unique_ptr<BodySource> source, const BodyPlan& plan) {
  const std::optional<std::int64_t> truth = source->length();
  auto sender = std::make_shared<BodySender>(std::move(source), plan);
  if (!truth || plan.chunked) {
    response.set_chunked_content_provider(
        contentType, [sender](size_t, httplib::DataSink& sink) { return sender->send(sink); });
    return;
  }
  std::int64_t announced = *truth;
  if (plan.contentLength) {
    announced = std::max<std::int64_t>(plan.contentLength->applyTo(*truth), 1);
    if (Connection* connection = Connection::current()) connection->closeAfterResponse();
  }
  if (announced == 0) {  // httplib wants a provider to have something to provide
    response.set_content("", contentType);
    return;
  }
  response.set_content_provider(
      static_cast<size_t>(announced), contentType,
      [sender](size_t, size_t, httplib::DataSink& sink) { return sender->send(sink); });
}

}  // namespace velmora::devservice
