#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::http {

// One way to reach a server: straight, through a named proxy, or as libcurl decides from the
// proxy variables (the way the installer always went when one of them names a proxy).
struct ProxyHop {
  enum class Kind { libcurl, direct, proxy };
  Kind kind = Kind::direct;
  // proxy: the proxy URL as libcurl takes it, user and password included when given;
  // libcurl: the variable's value, for naming it and masking its password.
  std::string url;
  std::string source;  // where it was read: "PAC", "system", "environment"

  bool operator==(const ProxyHop&) const = default;
};

// The ways to try for `url`, best first, never empty. Asked once per URL and settings: later
// calls get the same answer at once. A plain proxy variable wins over everything and is left
// to libcurl; a variable holding "pac+URL", or (without variables) the system's settings,
// is looked up: through libproxy on Linux, through the system's proxy settings and PAC
// evaluation on macOS. A host no_proxy names goes direct. A lookup that cannot finish within
// kLookupBound, and a PAC file past kMaxPacBytes, leave the URL direct, with a trace line.
std::vector<ProxyHop> proxiesFor(const std::string& url);

inline constexpr std::chrono::milliseconds kLookupBound{5000};
inline constexpr std::size_t kMaxPacBytes = 1024 * 1024;

// "direct", "proxy 10.0.0.1:3128 (PAC)": never a user name or password.
std::string describeHop(const ProxyHop& hop);

// The proxy's "host:port" (as written) without scheme, user or password.
std::string proxyAddress(std::string_view proxyUrl);

// Whether the proxy URL has a user (and password) in it.
bool carriesCredentials(std::string_view proxyUrl);

// `text` with the hop's password (as written and percent-decoded) and user:password put as
// "***", for every message that may carry them.
std::string withoutCredentials(std::string text, const ProxyHop& hop);

// Writes a line to the installer's traces (VELMORA_LOG and VELMORA_DL_TRACE, each when set).
void traceProxyLine(std::string_view line);

namespace proxy_detail {

// The hops of a lookup's answer as libproxy writes it ("http://host:port", "socks://…",
// "direct://"); schemes libcurl cannot use are left out, and an empty answer is direct.
std::vector<ProxyHop> hopsOf(const std::vector<std::string>& answer, const std::string& source);

// Whether a no_proxy value ("example.org, .internal, 10.0.0.1, *") covers the host.
bool noProxyCovers(std::string_view noProxy, std::string_view host);

// Forgets every earlier answer (the tests change the settings between cases).
void forgetAnswers();

}  // namespace proxy_detail

}  // namespace velmora::http
