#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// A forward proxy on 127.0.0.1 that knows only CONNECT, as clients use for https: it answers
// "200 Connection established" with a header of its own, then relays bytes both ways until
// either side closes. Tunnels lead to 127.0.0.1 only; any other target gets 403.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT", as a proxy variable takes it
  // The "host:port" of every CONNECT request so far, in order.
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void serve(int client);
  void relay(int client, int upstream);

  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};  // readable once the proxy stops: wakes every poll
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;  // last: starts once the rest exists
};

}  // namespace velmora::testing
