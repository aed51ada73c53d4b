#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr const char* kServiceHostsVariable = "VELMORA_SERVICE_HOSTS";

// The hosts a VELMORA_SERVICE_HOSTS value names, in its order: comma-separated pieces with
// surrounding white space and trailing "/" removed; empty pieces and pieces that are not an
// absolute http(s) URL without query or fragment are left out.
std::vector<std::string> parseServiceHostList(std::string_view list);

// The variable's hosts when it is set (possibly none at all), else the built-in hosts.
std::vector<std::string> serviceHostsFrom(const std::optional<std::string>& variable);

}  // namespace velmora
