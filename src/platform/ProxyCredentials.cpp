#include "platform/ProxyCredentials.h"

#include <map>
#include <mutex>

namespace velmora::http::ProxyCredentials {
namespace {

// Transfers on any thread read it while the window's thread may write it.
std::mutex& lock() {
  static std::mutex instance;
  return instance;
}

std::map<std::string, ProxyLogin, std::less<>>& logins() {
  static std::map<std::string, ProxyLogin, std::less<>> instance;
  return instance;
}

// The password's bytes do not linger in freed memory longer than they must.
void wipe(ProxyLogin& login) {
  for (char& c : login.password) reinterpret_cast<volatile char&>(c) = 0;
}

}  // namespace

void keep(const std::string& proxy, ProxyLogin login) {
  std::lock_guard guard(lock());
  auto& all = logins();
  if (const auto found = all.find(proxy); found != all.end()) wipe(found->second);
  all.insert_or_assign(proxy, std::move(login));
}

std::optional<ProxyLogin> forProxy(std::string_view proxy) {
  std::lock_guard guard(lock());
  const auto& all = logins();
  const auto found = all.find(proxy);
  if (found == all.end()) return std::nullopt;
  return found->second;
}

void forgetAll() {
  std::lock_guard guard(lock());
  for (auto& [proxy, login] : logins()) wipe(login);
  logins().clear();
}

}  // namespace velmora::http::ProxyCredentials
