#pragma once

#include <optional>
#include <string>

#include "platform/ProxyCredentials.h"

namespace velmora::http::ProxyKeychain {

// Whether this system has a Keychain the window may offer to keep a proxy's login in (macOS).
bool available();

// Keeps the login as the Keychain's internet password for the proxy at host:port (an existing
// one for the same account is left as it is). False when it could not, or there is no Keychain.
bool keep(const std::string& host, int port, const ProxyLogin& login);

// The internet password the Keychain holds for the proxy at host:port, when it has one.
std::optional<ProxyLogin> find(const std::string& host, int port);

}  // namespace velmora::http::ProxyKeychain
