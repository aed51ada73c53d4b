/*
 * Turns the text of the host variable, or its absence, into the ordered list of base URLs to ask.
 * Each piece is trimmed and checked on its own, so a bad one does not spoil the others.
 */
#include "catalog/ServiceHosts.h"

#include "catalog/BuiltInCatalog.h"
#include "platform/AsciiText.h"
#include "platform/Url.h"

namespace velmora {
namespace {

// The request path starts with "/", so a slash left here would be doubled.
std::string_view withoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The request path and query are appended to the base, so it must not carry its own.
bool isUsableBase(std::string_view base) {
  return base.find_first_of("?#") == std::string_view::npos && parseHttpUrl(base).has_value();
}

}  // namespace

std::vector<std::string> parseServiceHostList(std::string_view list) {
  std::vector<std::string> hosts;
  while (true) {
    const auto comma = list.find(',');
    // Without another comma, the position is npos and substr() takes the whole rest, making this
    // the last piece.
    const std::string_view base = withoutTrailingSlashes(trimmedWhiteSpace(list.substr(0, comma)));
    if (!base.empty() && isUsableBase(base)) hosts.emplace_back(base);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

std::vector<std::string> serviceHostsFrom(const std::optional<std::string>& variable) {
  if (variable) return parseServiceHostList(*variable);
  return {BuiltInCatalog::kServiceHosts.begin(), BuiltInCatalog::kServiceHosts.end()};
}

}  // namespace velmora
