/*
 * Performs one HTTP exchange over a bare loopback socket and keeps the reply as raw text. exchange
 * connects, sends the request, then alternates poll and recv until the peer ends the connection or
 * a limit is reached; only afterwards does it cut head from body and read the status.
 * RawReply::header searches that stored head on demand.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLongestExchange{20};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> RawReply::header(const std::string& name) const {
  // The colon belongs to the match, so a longer header name with the same beginning is not taken.
  const std::string wanted = lower(name) + ":";
  // Skips the status line. The last header line has no line end after it, so end becomes npos,
  // which takes the rest of the text and then stops the loop.
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (lower(line).starts_with(wanted)) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    start = end;
  }
  return std::nullopt;
}

RawReply exchange(int port, const RawRequest& request, std::chrono::milliseconds quiet,
                  std::size_t settleBody, std::size_t enough) {
  Socket socket(port);
  const std::string text = request.method + " " + request.target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                           request.extraHeaders + "\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test process.
  if (::send(socket.fd(), text.data(), text.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot send the request");
  }

  RawReply reply;
  std::string received;
  std::size_t headEnd = std::string::npos;
  std::vector<char> buffer(1 << 16);
  const auto giveUp = Clock::now() + kLongestExchange;
  while (received.size() < enough && Clock::now() < giveUp) {
    const std::size_t bodySoFar = headEnd == std::string::npos ? 0 : received.size() - headEnd - 4;
    // Until the body has settled, silence is tolerated up to the overall deadline; after that, one
    // silent quiet period ends the exchange.
    const bool settled =
        settleBody == 0 || (headEnd != std::string::npos && bodySoFar >= settleBody);
    const auto wait =
        settled ? quiet
                : std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
    pollfd entry{socket.fd(), POLLIN, 0};
    // At least 1 ms: a negative timeout would make poll wait without limit.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(wait.count(), 1)));
    if (ready < 0 && errno == EINTR) continue;
    // Leaves ending at its default, stillOpen.
    if (ready == 0 && settled) break;
    if (ready <= 0) continue;
    const ssize_t count = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
    if (count == 0) {
      reply.ending = Ending::closed;
      break;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      reply.ending = errno == ECONNRESET ? Ending::reset : Ending::closed;
      break;
    }
    received.append(buffer.data(), static_cast<std::size_t>(count));
    // Searches the whole text again, so a blank line split over two reads is found.
    if (headEnd == std::string::npos) headEnd = received.find("\r\n\r\n");
  }

  if (headEnd == std::string::npos) {
    reply.head = received;
  } else {
    reply.head = received.substr(0, headEnd);
    reply.body = received.substr(headEnd + 4);
  }
  if (reply.head.starts_with("HTTP/1.1 ") && reply.head.size() >= 12) {
    reply.status = std::stoi(reply.head.substr(9, 3));
  }
  return reply;
}

}  // namespace velmora::testing
