#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FaultPlan.h"
#include "RateBudget.h"

namespace velmora::devservice {

// Where the bytes of one answer's body come from, in order.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The true length; nothing for a body without end.
  virtual std::optional<std::int64_t> length() const = 0;
  // Up to `size` next bytes; 0 at the end. Throws std::runtime_error when reading fails.
  virtual std::size_t read(char* into, std::size_t size) = 0;
};

// A span of a file, read with pread as it is sent. Throws std::system_error when the file
// cannot be opened.
std::unique_ptr<BodySource> fileSpan(const std::string& path, std::int64_t first,
                                     std::int64_t length);
// A text held in memory (the JSON answer, a status line).
std::unique_ptr<BodySource> textBody(std::string text);
// The same text again and again, forever.
std::unique_ptr<BodySource> endlessBody(std::string start, char filler);

// How one body is sent: its pace and how it ends.
struct BodyPlan {
  std::optional<std::int64_t> rate;  // bytes per second, for this answer alone
  RateBudget* budget = nullptr;      // a rate shared with other answers (when no `rate`)
  std::atomic<std::int64_t>* sentBytes = nullptr;  // counts each byte before it is written
  std::atomic<std::int64_t>* requestBytes = nullptr;  // the same, for this answer alone
  // After this many bytes, the rest one byte at a time, each after `trickleEvery`.
  std::optional<std::int64_t> trickleAfter;
  std::chrono::milliseconds trickleEvery{1000};
  BodyEnd end = BodyEnd::complete;
  std::int64_t endAfter = 0;
  std::optional<LengthClaim> contentLength;  // a Content-Length other than the true one
  bool chunked = false;                      // no Content-Length, even for a body with a length
};

// Gives the response its body: Content-Length (the true one or the claimed one) or chunked
// for a body without end or when planned so, and a provider that streams the source on the connection's thread,
// paced and ended as planned. A claimed length closes the connection after the answer.
void attachBody(httplib::Response& response, const std::string& contentType,
                std::unique_ptr<BodySource> source, const BodyPlan& plan);

}  // namespace velmora::devservice
