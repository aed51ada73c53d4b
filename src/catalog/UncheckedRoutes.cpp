/*
 * Filters a package's download routes by scheme when it carries no digest. The list can come back
 * empty, so a caller that needs a route must check, as fetchFromService() does.
 */
#include "catalog/UncheckedRoutes.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/Trace.h"

namespace velmora {

ResolvedPackage withoutUncheckedPlainRoutes(ResolvedPackage package) {
  if (package.sha256) return package;
  const std::optional<std::string> trace = Trace::environmentPath("VELMORA_LOG");
  std::erase_if(package.mirrors, [&trace](const Mirror& route) {
    if (route.url.scheme == "https") return false;
    if (trace) Trace::log("catalog: 没有 SHA-256，不用明文线路 " + route.source + " " + maskedUrl(route.url.text), trace);
    return true;
  });
  return package;
}

}  // namespace velmora
