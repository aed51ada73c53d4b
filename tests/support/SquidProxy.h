#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProgram.h"
#include "support/TempDir.h"

namespace velmora::testing {

// Debian's squid on 127.0.0.1 as a forward proxy (plain requests and CONNECT tunnels to any
// port), with its configuration, password files, logs and shared-memory names of its own.
// With an authentication scheme it lets through only requests that prove the user; Basic and
// Digest know exactly one user and password, NTLM (squid's fake helper) takes any.
class SquidProxy {
 public:
  enum class Auth { none, basic, digest, ntlm };

  // Whether squid and the helpers the scheme needs are on this machine.
  static bool available(Auth auth = Auth::none);

  explicit SquidProxy(Auth auth = Auth::none, std::string user = "velmora", std::string password = "p4ss-w0rd%Z");
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  std::string url() const;      // "http://127.0.0.1:PORT"
  // "http://user:password@127.0.0.1:PORT", both percent-encoded.
  std::string urlWith(const std::string& user, const std::string& password) const;

  // The access log's lines so far (one per request squid finished).
  std::vector<std::string> accessLog() const;
  // Waits until the access log holds a line containing each of `texts`; true once it does.
  bool waitForLogged(const std::vector<std::string>& texts) const;
  bool waitForLogged(const std::string& text) const { return waitForLogged(std::vector<std::string>{text}); }
  // Every file squid wrote (its logs), for looking into.
  std::filesystem::path folder() const { return dir_.path(); }

 private:
  bool start(Auth auth, const std::string& user, const std::string& password);
  void stop();

  TempDir dir_;
  std::string name_;  // squid's service name: its shared-memory segments start with it
  int port_ = 0;
  std::string failure_;  // what the last squid that did not start said
  std::unique_ptr<BackgroundProgram> squid_;
};

}  // namespace velmora::testing
