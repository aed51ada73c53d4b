#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace velmora::testing {

// How the server's side of a connection ended, as a plain socket client sees it.
enum class Ending { closed, reset, stillOpen };

// Everything that came back on one connection, byte for byte.
struct RawReply {
  std::optional<int> status;  // nothing when no status line arrived
  std::string head;           // status line and header lines, without the blank line
  std::string body;           // every byte after the blank line, as sent (chunk framing too)
  Ending ending = Ending::stillOpen;

  // The value of the first header of that name (any case), if there is one.
  std::optional<std::string> header(const std::string& name) const;
};

struct RawRequest {
  std::string method = "GET";
  std::string target;
  std::string extraHeaders;  // "Name: value\r\n" lines
};

// Sends one request with "Connection: close" to 127.0.0.1:port over a plain socket and reads
// until the server closes or resets the connection, until `enough` bytes arrived, or until
// nothing more has arrived for `quiet` once the body holds at least `settleBody` bytes (the
// ending is then stillOpen). Nothing waits longer than a generous overall limit.
RawReply exchange(int port, const RawRequest& request,
                  std::chrono::milliseconds quiet = std::chrono::milliseconds(10'000),
                  std::size_t settleBody = 0, std::size_t enough = 64u << 20);

}  // namespace velmora::testing
