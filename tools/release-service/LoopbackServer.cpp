#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::devservice {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kReadTimeout{5000};    // for the request line and headers, and keep-alive
constexpr milliseconds kWriteTimeout{60000};  // a client that stops reading, within reason
constexpr milliseconds kWatchSlice{100};      // how often a wait looks at the stop flag
constexpr milliseconds kLongestDrain{2000};   // waiting for sent bytes before a reset
constexpr int kRequestsPerConnection = 100;
constexpr std::size_t kReadBuffer = 4096;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

thread_local Connection* currentConnection = nullptr;

int pollOnce(int socket, short events, milliseconds timeout, short* revents) {
  pollfd entry{socket, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  if (revents) *revents = entry.revents;
  return ready;
}

void addressOf(int socket, bool peer, std::string& ip, int& port) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0 || address.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(address.sin_port);
}

// The byte stream httplib reads requests from and writes answers to: timeouts by poll, a
// small read buffer (httplib reads header lines a byte at a time), and no writes once the
// connection has been silenced or reset.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& connection) : connection_(connection) {}

  bool is_readable() const override {
    return buffered_ < filled_ || pollOnce(connection_.socket(), POLLIN, kReadTimeout, nullptr) > 0;
  }

  bool is_writable() const override {
    short revents = 0;
    return !connection_.muted() &&
           pollOnce(connection_.socket(), POLLOUT, kWriteTimeout, &revents) > 0 &&
           (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  ssize_t read(char* into, size_t size) override {
    if (buffered_ == filled_) {
      if (!is_readable()) return -1;
      ssize_t count = 0;
      do {
        count = ::recv(connection_.socket(), buffer_, sizeof buffer_, 0);
      } while (count < 0 && errno == EINTR);
      if (count <= 0) return count;
      buffered_ = 0;
      filled_ = static_cast<std::size_t>(count);
    }
    const std::size_t count = std::min(size, filled_ - buffered_);
    std::copy_n(buffer_ + buffered_, count, into);
    buffered_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t count = 0;
    do {
      count = ::send(connection_.socket(), data, size, kSendFlags);
    } while (count < 0 && errno == EINTR);
    return count;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(connection_.socket(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(connection_.socket(), false, ip, port);
  }
  int socket() const override { return connection_.socket(); }

 private:
  Connection& connection_;
  char buffer_[kReadBuffer] = {};
  std::size_t buffered_ = 0;
  std::size_t filled_ = 0;
};

// One thread per connection, so that any number of hanging requests never keep another
// request waiting, and no idle threads. Finished threads are joined as new ones start.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> work) override {
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    {
      std::lock_guard lock(mutex_);
      joinFinishedLocked();
      auto finished = std::make_shared<std::atomic<bool>>(false);
      try {
        threads_.push_back({std::thread([job, finished] {
                              (*job)();
                              *finished = true;
                            }),
                            finished});
        return;
      } catch (const std::system_error&) {
      }
    }
    (*job)();  // no thread to be had: serve it on the accepting thread
  }

  void shutdown() override {
    std::list<Worker> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (Worker& worker : all) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void joinFinishedLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->finished) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Worker> threads_;
};

// Set for the life of one connection on its thread.
class CurrentConnection {
 public:
  explicit CurrentConnection(Connection& connection) { currentConnection = &connection; }
  ~CurrentConnection() { currentConnection = nullptr; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;
};

}  // namespace

Connection::Connection(int socket, const std::atomic<bool>& stopping)
    : socket_(socket), stopping_(stopping) {}

Connection* Connection::current() { return currentConnection; }

bool Connection::pause(std::chrono::nanoseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (!stopping_) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    short revents = 0;
    if (pollOnce(socket_, POLLIN, std::min(left, kWatchSlice), &revents) <= 0) continue;
    char byte = 0;
    const ssize_t peeked = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return false;  // the client closed or reset its end
    }
    // The client already sent more (its next request): keep waiting without spinning.
    std::this_thread::sleep_for(std::min(left, milliseconds(20)));
  }
  return false;
}

void Connection::holdUntilReleased() {
  while (pause(std::chrono::hours(1))) {
  }
}

void Connection::silence() {
  muted_ = true;
  closeAfter_ = true;
}

void Connection::reset() {
#if defined(__linux__)
  // Bytes still in the send queue would be thrown away by the reset.
  const auto giveUp = Clock::now() + kLongestDrain;
  int pending = 0;
  while (::ioctl(socket_, SIOCOUTQ, &pending) == 0 && pending > 0 && Clock::now() < giveUp &&
         pause(milliseconds(2))) {
  }
#endif
  linger abort{1, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  resetting_ = true;
  silence();
}

LoopbackServer::LoopbackServer() {
  new_task_queue = [] { return new ThreadPerConnection(); };
  set_keep_alive_max_count(kRequestsPerConnection);
  // SO_REUSEADDR only: a port that another process listens on must fail to bind.
  set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

LoopbackServer::~LoopbackServer() { shutdown(); }

int LoopbackServer::bindLoopback(int port) {
  if (port == 0) {
    const int bound = bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw std::runtime_error("cannot listen on a free port of 127.0.0.1");
    return bound;
  }
  if (!bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             " (is the port taken?)");
  }
  return port;
}

void LoopbackServer::start() {
  thread_ = std::thread([this] { listen_after_bind(); });
  // stop() does nothing before the server runs, so shutdown() must not come earlier.
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (!is_running()) {
    if (Clock::now() > giveUp) throw std::runtime_error("the HTTP server did not start");
    std::this_thread::sleep_for(milliseconds(1));
  }
}

void LoopbackServer::shutdown() {
  if (!stopping_.exchange(true)) {
    {
      std::lock_guard lock(mutex_);
      for (const int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    stop();
  }
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::process_and_close_socket(int socket) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(socket);
      return false;
    }
    open_.insert(socket);
  }
  if (connectionAccepted) connectionAccepted();
  // As web servers do on kept connections: the last small segment of an answer leaves at
  // once rather than after the client's delayed acknowledgement (tens of milliseconds).
  int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  Connection connection(socket, stopping_);
  {
    const CurrentConnection current(connection);
    ConnectionStream stream(connection);
    // The route servers answer Range themselves, with their own rules.
    const std::function<void(httplib::Request&)> ownRanges = [](httplib::Request& request) {
      request.ranges.clear();
    };
    for (int served = 0; served < kRequestsPerConnection && !stopping_; ++served) {
      bool closed = false;
      const bool last = served + 1 == kRequestsPerConnection;
      if (!process_request(stream, last, closed, ownRanges)) break;
      if (closed || connection.closesAfterResponse()) break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    open_.erase(socket);
  }
  if (!connection.resetting()) ::shutdown(socket, SHUT_WR);
  ::close(socket);
  return true;
}

}  // namespace velmora::devservice
