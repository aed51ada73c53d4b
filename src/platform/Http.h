#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CertificateFailure.h"
#include "platform/StopToken.h"

namespace velmora::http {

class ConnectionShare;
struct ProxyHop;

using Millis = std::chrono::milliseconds;

// The final response of a transfer, after any redirects have been followed.
struct ResponseHead {
  long status = 0;
  std::optional<std::int64_t> contentLength;  // absent when the server gave none
  std::string url;                            // where the response came from
  // The final response's header lines as "name" (lower case) and value, trimmed, in order.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of header `name` (lower case), if the response has it.
  std::optional<std::string> header(std::string_view name) const;
};

struct Options {
  bool headOnly = false;             // HEAD instead of GET
  std::vector<std::string> headers;  // "Name: value"
  Millis totalTimeout{0};            // whole transfer; 0 = no limit
  Millis idleTimeout{0};             // longest wait for the next byte; 0 = no limit
  Millis answerTimeout{0};           // longest wait for the final response's headers; 0 = no limit
  // Slower than this many bytes a second for the whole window ends the transfer as timed out;
  // 0 = no such rule.
  std::int64_t lowSpeedBytesPerSecond = 0;
  std::chrono::seconds lowSpeedWindow{0};
  // PEM file of the certificate authorities to trust instead of the system's; empty = the
  // system's. Verification itself is never turned off.
  std::string caFile;
  // Connections to keep for the next transfer that uses the same share; none: this transfer's
  // connection closes with it.
  std::shared_ptr<ConnectionShare> connections;
  // Names the request in the trace line that says which way it went ("service", "route 2");
  // empty: no such line.
  std::string traceLabel;
};

enum class Failure {
  none,
  aborted,    // abort() or a stop request
  stopped,    // a callback asked to stop
  timedOut,   // total or idle limit, or the low-speed rule
  tooLarge,   // a body past the caller's cap
  transport,  // connection, TLS, protocol, refused redirect, an option that could not be set, …
};

// How a transfer that received nothing for its idle timeout is described: the start of its
// message.
inline constexpr std::string_view kNoDataMessage = "timed out: no data for ";

struct Outcome {
  Failure failure = Failure::none;
  std::string message;  // why it failed, in the transport's words
  // What onResponse or onData threw (failure is then `transport`, the message its text): the
  // transfer ended there, and nothing of it passed through libcurl.
  std::exception_ptr thrown;
  // The network did not carry the transfer: no name, no connection, a connection cut or reset,
  // no byte in time. Not a server that answered wrongly, a refused redirect nor a certificate.
  bool unreached = false;
  // The server's certificate did not verify (failure is then `transport`).
  std::optional<CertificateFailure> certificate;
  // The proxy ("host:port") answered 407 to everything libcurl could offer it: no login, or a
  // wrong one. A plain request's 407 still reaches onResponse; a tunnel's is a failure.
  std::string proxyRefused;
  bool ok() const { return failure == Failure::none; }
};

// One HTTP transfer over libcurl: http and https only, certificate verification always on,
// proxies as proxiesFor() (platform/ProxyResolver.h) gives them, each tried in turn while the
// one before cannot be reached; every authentication scheme libcurl has is offered to a proxy
// that asks, and a proxy's own CONNECT answer never reaches the callbacks.
// Redirects are followed as libcurl decides, but never from https down to http, at any hop.
// Every option the transfer's safety and limits rest on is checked: one that cannot be set
// ends the transfer before anything is sent.
//
// perform() runs the whole transfer on the calling thread, where every callback arrives in
// order; abort() may be called from any other thread at any time and wakes the transfer at
// once. The connection and libcurl's wake-up descriptors live as long as the Transfer. A
// callback may throw: the transfer ends and perform() returns the exception in its Outcome.
class Transfer {
 public:
  Transfer(std::string url, Options options);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Called once with the final response, before any body byte; return false to stop. A 3xx
  // that libcurl does not follow (no usable Location) is a final response like any other.
  std::function<bool(const ResponseHead&)> onResponse;
  // Called for each piece of the final response's body; return false to stop.
  std::function<bool(const char* data, std::size_t size)> onData;

  Outcome perform();
  void abort();

 private:
  struct State;
  Outcome certificateOutcome(int result, long verifyResult, const std::string& message, const std::string& issuer);
  // One attempt through `hop`; `unreachable` says the hop itself could not be reached and
  // nothing of the transfer happened, so the next hop (when `another` is true) may take it.
  Outcome performVia(const ProxyHop& hop, bool another, bool& unreachable);
  std::string url_;
  std::string proxyRefused_;  // of the last attempt, see Outcome::proxyRefused
  Options options_;
  std::atomic<bool> aborted_{false};
  void* multi_ = nullptr;  // the CURLM handle, made before perform() so abort() can wake it
};

class TransportError : public std::runtime_error {
 public:
  TransportError(Failure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

struct Reply {
  long status = 0;
  std::string body;
};

// GET with the whole body in memory, whatever the status. A body (announced or received) of
// more than `maxBodyBytes` ends the transfer with Failure::tooLarge. Throws TransportError
// when no complete response arrives, ProxyAuthRequired (platform/ProxyCredentials.h) when a
// proxy refused every login offered, std::bad_alloc when the body cannot be held.
Reply get(const std::string& url, Millis timeout, std::int64_t maxBodyBytes, stop_token stop = {},
          std::string traceLabel = {});

// HEAD; the final status. Throws TransportError when no response arrives, ProxyAuthRequired
// when a proxy refused every login offered.
long head(const std::string& url, Millis timeout, stop_token stop = {}, std::string traceLabel = {});

}  // namespace velmora::http
