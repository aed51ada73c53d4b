#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::devservice {

// One accepted connection, as the handler that runs on it sees it. Faults need what an HTTP
// library does not give a handler: waits that end when the client leaves, a reset instead of
// a close, and a connection that says nothing more.
class Connection {
 public:
  Connection(int socket, const std::atomic<bool>& stopping);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection the calling thread serves; null outside a request. Handlers and the body
  // providers they set run on their connection's thread.
  static Connection* current();

  // Waits up to `duration`; false as soon as the client has gone or the server is stopping.
  bool pause(std::chrono::nanoseconds duration);
  // Waits until the client has gone or the server is stopping.
  void holdUntilReleased();

  // Nothing more is sent; the connection then closes (FIN).
  void silence();
  // Nothing more is sent; what was sent is delivered first, then the connection is reset (RST).
  void reset();
  // No further request is read on this connection after the current one.
  void closeAfterResponse() { closeAfter_ = true; }

  int socket() const { return socket_; }
  bool muted() const { return muted_; }
  bool resetting() const { return resetting_; }
  bool closesAfterResponse() const { return closeAfter_; }

 private:
  int socket_;
  const std::atomic<bool>& stopping_;
  std::atomic<bool> muted_{false};
  bool resetting_ = false;
  bool closeAfter_ = false;
};

// An HTTP server on 127.0.0.1 on cpp-httplib that runs each connection itself (keep-alive
// loop, reads and writes), so that its handlers can use Connection, and so that shutdown()
// releases every connection at once, hanging ones included. It does so by overriding
// httplib's per-connection hook (process_and_close_socket) and calling its request parser and
// router (process_request) once per request; both are part of the httplib 0.11 header.
class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();
  ~LoopbackServer() override;

  // Binds 127.0.0.1:port (0 for a free port) and returns the port; throws std::runtime_error.
  int bindLoopback(int port);
  // Serves on a thread of its own until shutdown().
  void start();
  // Ends every connection, stops listening and joins every thread. Idempotent.
  void shutdown();

  // Called on the connection's thread as each connection is accepted; set before start().
  std::function<void()> connectionAccepted;

 private:
  bool process_and_close_socket(int socket) override;

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> open_;
  std::thread thread_;
};

}  // namespace velmora::devservice
