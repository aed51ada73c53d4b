#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::testing {

class TestCertificate;

// A real HTTP server on 127.0.0.1 with an ephemeral port, answering GET and HEAD per path;
// with a certificate it speaks https instead.
class LocalHttpServer {
 public:
  struct Route {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::map<std::string, std::string> headers;
    std::string redirectTo;                 // sets Location (use with a 3xx status)
    std::chrono::milliseconds delay{0};     // before anything is sent
    bool withoutLength = false;             // chunked: no Content-Length
    std::size_t pieceSize = 0;              // send the body in pieces of this size ...
    std::chrono::milliseconds pieceGap{0};  // ... with this pause before each piece
    bool hang = false;                      // never answer (released when the server stops)
    std::optional<int> headStatus;          // HEAD gets this status instead, without Location
    bool endless = false;                   // chunked: the body again and again, never ending
    // Announce this Content-Length whatever the body's size: a longer body is sent in full
    // all the same, a shorter one ends with the connection closed.
    std::optional<std::size_t> announcedLength;
  };

  struct Request {
    std::string method;
    std::string path;
    std::string query;  // raw text after "?", as sent
    std::map<std::string, std::string> headers;
    std::chrono::steady_clock::time_point at;  // when it arrived, before it was answered
  };

  LocalHttpServer();
  explicit LocalHttpServer(const TestCertificate& certificate);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:PORT", or https
  std::string url(const std::string& path) const { return base() + path; }

  // By default a connection serves one request and is closed by the server; from now on it
  // may serve this many and is kept open in between.
  void keepAlive(std::size_t requestsPerConnection);

  // Paths without a route answer 404.
  void route(const std::string& path, Route route);
  // Requests for the path (HEAD too) take these answers in turn; the last answers the rest.
  void routeInTurn(const std::string& path, std::vector<Route> answers);
  std::vector<Request> requests() const;
  int hits(const std::string& path) const;
  // The most requests whose answers were being prepared at the same moment (bodies aside).
  int peakConcurrentRequests() const;
  // Body bytes handed to the network so far (bodies sent in pieces, endless ones included).
  std::uint64_t bodyBytesSent() const;

 private:
  void start();
  bool waitUnlessStopping(std::chrono::milliseconds duration);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::atomic<std::uint64_t> bodyBytesSent_{0};
  int inFlight_ = 0;
  int peakInFlight_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, std::deque<Route>> routes_;  // never empty
  std::vector<Request> requests_;
};

// A port on 127.0.0.1 on which nothing listens: connections are refused.
int refusedPort();

// Accepts TCP connections on 127.0.0.1 (the kernel completes them) and never answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velmora::testing
