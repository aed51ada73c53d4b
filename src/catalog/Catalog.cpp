/*
 * Finds the package to install for an architecture by asking the release-service hosts in turn and
 * falling back to one assembled from compiled-in constants. The host list is worked out once and
 * shared by later calls. A host's failure arrives as an exception and is swallowed in the loop.
 */
#include "catalog/Catalog.h"

#include <cstdlib>
#include <exception>

#include "catalog/BuiltInCatalog.h"
#include "catalog/UncheckedRoutes.h"
#include "catalog/ReleaseService.h"
#include "catalog/ServiceHosts.h"
#include "platform/StopToken.h"

namespace velmora::Catalog {
namespace {

// Keeps a variable set to nothing apart from one that is not set: the first replaces the built-in
// hosts, the second leaves them in place.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The base ends in "v", so the version follows it directly. value() throws if the constants do not
// form a usable URL.
HttpUrl bakedUrl(std::string_view base, const std::string& fileName) {
  return parseHttpUrl(std::string(base) + std::string(BuiltInCatalog::kVersion) + "/" + fileName).value();
}

}  // namespace

const std::vector<std::string>& serviceHosts() {
  static const std::vector<std::string> hosts = serviceHostsFrom(environmentValue(kServiceHostsVariable));
  return hosts;
}

ResolvedPackage resolve(HostArch arch, stop_token stop) {
  return resolve(arch, serviceHosts(), stop);
}

ResolvedPackage resolve(HostArch arch, const std::vector<std::string>& hosts, stop_token stop) {
  for (const auto& host : hosts) {
    // A stop during a request surfaces as an exception below; this check then keeps the next host
    // from being asked.
    if (stop.stop_requested()) break;
    try {
      return ReleaseService::fetchFromService(host, arch, stop);
    } catch (const std::exception&) {
      // Every failure counts alike: the next host, and finally the built-in package.
    }
  }
  return bakedPackage(arch);
}

std::vector<Mirror> bakedMirrors(HostArch arch) {
  const std::string fileName =
      "Velmora-" + std::string(BuiltInCatalog::kVersion) + "-" + rawValue(arch) + ".tar.xz";
  return {
      Mirror{"Gitee", bakedUrl(BuiltInCatalog::kGiteeReleaseBase, fileName)},
      Mirror{"GitHub", bakedUrl(BuiltInCatalog::kGitHubReleaseBase, fileName)},
  };
}

ResolvedPackage bakedPackage(HostArch arch) {
  ResolvedPackage package;
  package.version = BuiltInCatalog::kVersion;
  package.arch = arch;
  package.expectedSize = BuiltInCatalog::packageSize(arch);
  package.mirrors = bakedMirrors(arch);
  package.resolvedFrom = "内置目录（download v" + std::string(BuiltInCatalog::kVersion) + "）";
  // No digest was set above, so this keeps https routes only, which both built-in bases are.
  return withoutUncheckedPlainRoutes(std::move(package));
}

}  // namespace velmora::Catalog
