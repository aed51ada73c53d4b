/*
 * Runs an HTTP or HTTPS server on a background thread and answers each request from a table of
 * prepared routes. Handlers run on worker threads. They record the request and copy its route
 * under mutex_, then wait and send without holding it. Delays, gaps and hangs all go through
 * waitUnlessStopping(), which lets the destructor cut them short. Two small helpers cover a port
 * that refuses connections and a server that accepts them but stays silent.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "support/TestCertificate.h"

namespace velmora::testing {
namespace {

// Binds a TCP socket to 127.0.0.1 on a port the kernel picks; returns the socket and port.
std::pair<int, int> bindLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname() below reads back which port it took.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

LocalHttpServer::LocalHttpServer(const TestCertificate& certificate)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certificateFile().c_str(),
                                                   certificate.keyFile().c_str())),
      scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("the test TLS server cannot use its certificate");
  start();
}

void LocalHttpServer::start() {
  // Enough workers for many concurrent slow or hanging requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(1);
  // The library sends HEAD requests to GET handlers as well, so this one handler covers both.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Route route;
    bool known = false;
    // Counts the handler in and out on every return path. It takes mutex_ itself, so it must be
    // built before the block below locks it. Bodies sent by a provider go out after the handler
    // has returned and are not counted.
    struct InFlight {
      LocalHttpServer& server;
      explicit InFlight(LocalHttpServer& s) : server(s) {
        std::lock_guard lock(server.mutex_);
        server.peakInFlight_ = std::max(server.peakInFlight_, ++server.inFlight_);
      }
      ~InFlight() {
        std::lock_guard lock(server.mutex_);
        --server.inFlight_;
      }
    } inFlight(*this);
    {
      std::lock_guard lock(mutex_);
      Request record{req.method, req.path, {}, {}, std::chrono::steady_clock::now()};
      // req.path lacks the query, so it is cut from the target: "/a?x=1" gives "x=1".
      const auto question = req.target.find('?');
      if (question != std::string::npos) record.query = req.target.substr(question + 1);
      // When a header is repeated, the last value stays.
      for (const auto& [name, value] : req.headers) record.headers[name] = value;
      requests_.push_back(std::move(record));
      if (const auto it = routes_.find(req.path); it != routes_.end()) {
        route = it->second.front();
        // The last answer is never removed: with answers A and B, requests get A, B, B and so on.
        if (it->second.size() > 1) it->second.pop_front();
        known = true;
      }
    }
    if (!known) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (route.hang) {
      waitUnlessStopping(std::chrono::hours(24));
      res.status = 503;
      return;
    }
    if (!waitUnlessStopping(route.delay)) return;
    // A route with status 302 and headStatus 405 answers HEAD with 405 and no Location, but GET
    // with 302 and the redirect.
    const bool headOverride = req.method == "HEAD" && route.headStatus;
    res.status = headOverride ? *route.headStatus : route.status;
    for (const auto& [name, value] : route.headers) res.set_header(name, value);
    if (!route.redirectTo.empty() && !headOverride) res.set_header("Location", route.redirectTo);
    if (req.method == "HEAD" || (route.body.empty() && !route.withoutLength && !route.announcedLength)) {
      res.set_content(route.body, route.contentType);
      return;
    }
    // The provider runs after this handler has returned and `route` is gone, so the body is shared
    // with it.
    auto body = std::make_shared<std::string>(route.body);
    const std::size_t piece = route.pieceSize ? route.pieceSize : body->size();
    // The next piece at `offset`; an endless body starts over at its end.
    auto provide = [this, body, piece, gap = route.pieceGap, endless = route.endless](size_t offset,
                                                                                      httplib::DataSink& sink) {
      // `offset` counts all body bytes sent so far. A 10-byte body in pieces of 4 goes out as 4, 4
      // and 2. If endless, offset 10 wraps to 0 and the pieces start again.
      if (!endless && offset >= body->size()) {
        sink.done();
        return true;
      }
      // Returning false breaks off the transfer, so a slow or endless body cannot hold up
      // shutdown.
      if (!waitUnlessStopping(gap)) return false;
      const size_t at = offset % body->size();
      const size_t count = std::min(piece, body->size() - at);
      if (!sink.write(body->data() + at, count)) return false;
      bodyBytesSent_ += count;
      return true;
    };
    // Checked first, so an announced length wins over chunked sending, and even an endless body
    // then stops at its end. With 100 announced and a body of 40, the provider gives up at offset
    // 40.
    if (route.announcedLength) {
      // Fixed length: the pieces go out until the body ends, then the connection closes.
      res.set_content_provider(*route.announcedLength, route.contentType,
                               [provide, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 return offset < body->size() && provide(offset, sink);
                               });
    } else if (route.withoutLength || route.endless) {
      res.set_chunked_content_provider(route.contentType, [provide](size_t offset, httplib::DataSink& sink) {
        return provide(offset, sink);
      });
    } else {
      res.set_content_provider(body->size(), route.contentType,
                               [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  });

  // Binding happens before the thread starts, so port_ is known and a failure can be thrown from
  // here.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Returns only once the server runs, so a test can send requests straight after construction.
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("test HTTP server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LocalHttpServer::~LocalHttpServer() {
  {
    // Set under the lock, so a waiter cannot check the flag, miss the notification and then sleep
    // on.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Waiters are woken before the join, since the listening thread ends only after its workers, and
  // a hanging one would wait up to 24 hours.
  stopping_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

void LocalHttpServer::keepAlive(std::size_t requestsPerConnection) {
  server_->set_keep_alive_max_count(requestsPerConnection);
}

void LocalHttpServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  // Replaces the path's earlier answers, including turns not yet taken. A request already in
  // progress keeps its own copy.
  routes_[path] = {std::move(route)};
}

void LocalHttpServer::routeInTurn(const std::string& path, std::vector<Route> answers) {
  // The handler takes the front answer unchecked, so an empty list must not get into the table.
  if (answers.empty()) throw std::invalid_argument("a route needs an answer");
  std::lock_guard lock(mutex_);
  routes_[path] = std::deque<Route>(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LocalHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  // Each match adds 1, whatever the method or query, and paths without a route count too.
  for (const auto& request : requests_) count += request.path == path;
  return count;
}

std::uint64_t LocalHttpServer::bodyBytesSent() const { return bodyBytesSent_; }

int LocalHttpServer::peakConcurrentRequests() const {
  std::lock_guard lock(mutex_);
  return peakInFlight_;
}

// True when the full time has passed, false when the server is stopping. The caller must not hold
// mutex_. The wait releases it, so other requests go on meanwhile. A zero duration returns true
// even during a stop.
bool LocalHttpServer::waitUnlessStopping(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return true;
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, duration, [this] { return stopped_; });
}

int refusedPort() {
  auto [fd, port] = bindLoopback();
  ::close(fd);  // bound, never listened, now closed: connections to it are refused
  return port;
}

SilentServer::SilentServer() {
  auto [fd, port] = bindLoopback();
  // The kernel completes connections into this queue by itself, so clients connect although
  // accept() is not called.
  if (::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  fd_ = fd;
  port_ = port;
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace velmora::testing
