#pragma once

#include <string>
#include <vector>

namespace velmora::devservice {

inline constexpr const char* kPackagesPath = "/packages/";

struct RouteLink {
  std::string label;  // "source" in the release answer's mirrors
  std::string base;   // "http://127.0.0.1:PORT"
};

// Where everything of one run listens, known once every port is bound.
struct Topology {
  std::string service;            // base URL of the release endpoint
  std::vector<RouteLink> routes;  // route N at index N - 1

  // A package's URL on route N.
  std::string packageUrl(int route, const std::string& name) const {
    return routes.at(static_cast<std::size_t>(route - 1)).base + kPackagesPath + name;
  }
};

}  // namespace velmora::devservice
