/*
 * Runs a small CONNECT proxy in threads: one accepts clients, and each client gets a thread that
 * reads the request head, opens the tunnel and relays bytes until a side closes. The constructor
 * binds, listens and learns its port before the accepting thread starts. The target list is shared
 * between threads and guarded by the mutex. Each wait for input also watches the stop pipe, so the
 * destructor can wake the waiting threads with one byte and then join them.
 */
#include "support/ConnectProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmora::testing {
namespace {

constexpr std::size_t kMaxRequestHead = 8192;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return, where SIGPIPE would by default end the whole test program.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool writeAll(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

// A tunnel may lead to 127.0.0.1 only; -1 for any other target or a malformed one.
int connectLoopback(const std::string& target) {
  const std::string host = "127.0.0.1:";
  if (target.compare(0, host.size(), host) != 0) return -1;
  int port = 0;
  try {
    port = std::stoi(target.substr(host.size()));
  } catch (const std::exception&) {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 from the zeroed address, so the kernel chooses one; getsockname then reads
  // the choice back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  // Nobody reads this byte, so the pipe stays readable and wakes every thread that polls it, now
  // or later.
  [[maybe_unused]] const auto written = ::write(stopPipe_[1], "x", 1);
  // The acceptor goes first because it alone adds to connections_; after this the list cannot grow
  // while it is walked.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::acceptLoop() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents) return;
    if (!(watched[0].revents & POLLIN)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  // The whole head is searched after each read, so a blank line split across two reads is still
  // found.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    pollfd watched[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) <= 0 || watched[1].revents) break;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t end = head.find("\r\n\r\n");
  const std::size_t space = head.find(' ');
  const std::size_t secondSpace = space == std::string::npos ? space : head.find(' ', space + 1);
  if (end == std::string::npos || head.compare(0, space, "CONNECT") != 0 || secondSpace == std::string::npos) {
    writeAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  const std::string target = head.substr(space + 1, secondSpace - space - 1);
  {
    // Noted before the connection is tried, so targets that get 403 are listed too.
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  const int upstream = connectLoopback(target);
  if (upstream < 0) {
    writeAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  const std::string early = head.substr(end + 4);  // bytes the client sent before our answer
  if (writeAll(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: velmora-test-proxy\r\n\r\n") &&
      writeAll(upstream, early)) {
    relay(client, upstream);
  }
  ::close(upstream);
  ::close(client);
}

void ConnectProxy::relay(int client, int upstream) {
  char buffer[65536];
  for (;;) {
    pollfd watched[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[2].revents) return;
    for (int side = 0; side < 2; ++side) {
      // Any event counts, not just POLLIN: recv then reports a hang-up or error, which ends the
      // tunnel.
      if (!watched[side].revents) continue;
      const ssize_t got = ::recv(watched[side].fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;  // either side closed: the tunnel ends
      if (!writeAll(watched[1 - side].fd, buffer, static_cast<std::size_t>(got))) return;
    }
  }
}

}  // namespace velmora::testing
