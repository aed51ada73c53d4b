/*
 * Stores and reads one proxy login through the macOS Keychain; on other systems the same three
 * functions compile to plain refusals, so callers need no platform check. Both Keychain calls name
 * the item by host, port, HTTP proxy protocol and default authentication type, and these must stay
 * alike or find would miss what keep stored.
 */
#include "platform/ProxyKeychain.h"

#ifdef __APPLE__
#include <Security/Security.h>
#endif

namespace velmora::http::ProxyKeychain {

#ifdef __APPLE__

bool available() { return true; }

bool keep(const std::string& host, int port, const ProxyLogin& login) {
  const OSStatus status = SecKeychainAddInternetPassword(
      nullptr, static_cast<UInt32>(host.size()), host.data(), 0, nullptr, static_cast<UInt32>(login.user.size()),
      login.user.data(), 0, nullptr, static_cast<UInt16>(port), kSecProtocolTypeHTTPProxy,
      kSecAuthenticationTypeDefault, static_cast<UInt32>(login.password.size()), login.password.data(), nullptr);
  return status == errSecSuccess || status == errSecDuplicateItem;
}

std::optional<ProxyLogin> find(const std::string& host, int port) {
  UInt32 length = 0;
  void* password = nullptr;
  SecKeychainItemRef item = nullptr;
  // No account is passed, so host and port are enough for a match; the user name is read from the
  // found item afterwards.
  if (SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(host.size()), host.data(), 0, nullptr, 0, nullptr,
                                      0, nullptr, static_cast<UInt16>(port), kSecProtocolTypeHTTPProxy,
                                      kSecAuthenticationTypeDefault, &length, &password, &item) != errSecSuccess) {
    return std::nullopt;
  }
  ProxyLogin login;
  // The password comes as a pointer and a length, so it is copied by length before its buffer is
  // freed.
  login.password.assign(static_cast<const char*>(password), length);
  SecKeychainItemFreeContent(nullptr, password);
  // The account the item was kept for is its user name.
  SecKeychainAttribute attribute{kSecAccountItemAttr, 0, nullptr};
  SecKeychainAttributeList attributes{1, &attribute};
  if (item && SecKeychainItemCopyContent(item, nullptr, &attributes, nullptr, nullptr) == errSecSuccess) {
    login.user.assign(static_cast<const char*>(attribute.data), attribute.length);
    SecKeychainItemFreeContent(&attributes, nullptr);
  }
  if (item) CFRelease(item);
  // A password without a user name counts as not found.
  if (login.user.empty()) return std::nullopt;
  return login;
}

#else

bool available() { return false; }
bool keep(const std::string&, int, const ProxyLogin&) { return false; }
std::optional<ProxyLogin> find(const std::string&, int) { return std::nullopt; }

#endif

}  // namespace velmora::http::ProxyKeychain
