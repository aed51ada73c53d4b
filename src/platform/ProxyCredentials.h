#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::http {

// A user name and password for one proxy, as the user typed them.
struct ProxyLogin {
  std::string user;
  std::string password;
};

// What the user gave the window for a proxy that asked: in memory only, for the run that
// asked, keyed by the proxy's "host:port". A proxy URL's own credentials win over these;
// every other proxy gets none of them.
namespace ProxyCredentials {

void keep(const std::string& proxy, ProxyLogin login);
std::optional<ProxyLogin> forProxy(std::string_view proxy);
// Every kept login is gone (the run has ended, or the user cancelled).
void forgetAll();

}  // namespace ProxyCredentials

// A proxy answered 407 and libcurl had nothing it accepted: no credentials, or wrong ones.
class ProxyAuthRequired : public std::runtime_error {
 public:
  explicit ProxyAuthRequired(std::string proxy)
      : std::runtime_error("the proxy " + proxy + " did not accept the user name and password"),
        proxy_(std::move(proxy)) {}
  const std::string& proxy() const { return proxy_; }  // "host:port"

 private:
  std::string proxy_;
};

}  // namespace velmora::http
