#pragma once

namespace velmora::http {

// Open connections kept between the transfers that use it (http::Options::connections), so that
// transfers to the same server one after another reuse one connection instead of opening one
// each (a TLS handshake apiece). For transfers on one thread at a time: it has no locks.
class ConnectionShare {
 public:
  ConnectionShare();
  // Closes the connections it keeps. No transfer that uses it may be running.
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // The libcurl share handle; null when none could be made (the transfers then connect anew).
  void* handle() const { return share_; }

 private:
  void* share_ = nullptr;
};

}  // namespace velmora::http
