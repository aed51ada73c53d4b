/*
 * Settles which package to install by asking the release-service hosts in turn and falling back to
 * a package built from compiled-in facts. The shorter resolve overloads fill in the hosts, the
 * compiled trust and the clock, and end in the one that holds the loop. That loop gathers refusals
 * and the first sign-in page it meets, and attaches them to whichever package it returns, from a
 * service or built in.
 */
#include "catalog/Catalog.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "catalog/BuiltInCatalog.h"
#include "catalog/CatalogError.h"
#include "catalog/UncheckedRoutes.h"
#include "catalog/ReleaseService.h"
#include "catalog/ServiceHosts.h"
#include "catalog/SignatureRefusal.h"
#include "platform/PrintableText.h"
#include "platform/ProxyCredentials.h"
#include "platform/Trace.h"
#include "platform/Url.h"
#include "platform/StopToken.h"

namespace velmora::Catalog {
namespace {

// Keeps an unset variable (no value) apart from one set to an empty string.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The base already ends in "v", so version 2.0.33 gives a path ending in "v2.0.33/" and the file
// name. A result that does not parse makes value() throw.
HttpUrl bakedUrl(std::string_view base, const std::string& version, const std::string& fileName) {
  return parseHttpUrl(std::string(base) + version + "/" + fileName).value();
}

std::int64_t clockNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One line per refused host, only for whoever asked for the pipeline's trace.
void traceRefusal(const RefusedHost& refused) {
  // Without a path nothing is traced, but the refusal still reaches the caller in the package's
  // list.
  if (const std::optional<std::string> path = Trace::environmentPath("VELMORA_LOG")) {
    Trace::log("catalog: refused " + refused.host + ": " + reasonText(refused.reason) + ": " + refused.detail, path);
  }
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
  return resolve(arch, hosts, compiledTrust(), clockNow(), stop);
}

ResolvedPackage resolve(HostArch arch, const std::vector<std::string>& hosts, const ReleaseTrust& trust,
                        std::int64_t now, stop_token stop) {
  // Both outlive the host that set them: if the first host is refused, the second shows a sign-in
  // page and the third answers, the third's package carries the refusal and the second host's
  // masked address.
  std::vector<RefusedHost> refused;
  std::optional<std::string> signInHost;
  for (const auto& host : hosts) {
    // A stop during a request surfaces as a failure below; this test then keeps the next host from
    // being asked.
    if (stop.stop_requested()) break;
    // The order of the handlers matters: the general std::exception one must stay last, or it
    // would swallow errors derived from it that have to be recorded or rethrown.
    try {
      ResolvedPackage package = ReleaseService::fetchFromService(host, arch, trust, now, stop);
      package.refusedHosts = std::move(refused);
      package.signInHost = std::move(signInHost);
      return package;
    } catch (const SignatureRefusal& refusal) {
      // Masked and made printable before it is stored, since both the trace and the caller use
      // this entry.
      refused.push_back({maskedUrl(host), refusal.reason(), printableText(refusal.what())});
      traceRefusal(refused.back());
    } catch (const http::ProxyAuthRequired&) {
      // The built-in routes are behind the same proxy: the run ends here, for a login.
      throw;
    } catch (const CatalogError& error) {
      // Kept in mind: the built-in routes will likely meet the same sign-in page.
      if (error.kind() == CatalogError::Case::signInPage && !signInHost) signInHost = maskedUrl(host);
    } catch (const std::exception&) {
      // Every other failure counts alike: the next host, and finally the built-in package.
    }
  }
  // Reached when every host failed, when a stop was requested, or at once when the host list is
  // empty.
  ResolvedPackage package = bakedPackage(arch, trust);
  package.refusedHosts = std::move(refused);
  package.signInHost = std::move(signInHost);
  return package;
}

std::vector<Mirror> bakedMirrors(HostArch arch) { return bakedMirrors(std::string(BuiltInCatalog::kVersion), arch); }

std::vector<Mirror> bakedMirrors(const std::string& version, HostArch arch) {
  const std::string fileName = "Velmora-" + version + "-" + rawValue(arch) + ".tar.xz";
  return {
      Mirror{"Gitee", bakedUrl(BuiltInCatalog::kGiteeReleaseBase, version, fileName)},
      Mirror{"GitHub", bakedUrl(BuiltInCatalog::kGitHubReleaseBase, version, fileName)},
  };
}

ResolvedPackage bakedPackage(HostArch arch) { return bakedPackage(arch, compiledTrust()); }

ResolvedPackage bakedPackage(HostArch arch, const ReleaseTrust& trust) {
  ResolvedPackage package;
  package.arch = arch;
  if (trust.pinned()) {
    // The signed built-in statement lists both architectures; configure made sure of it.
    const VerifiedRelease& release = *trust.builtIn;
    const StatementFile& file = *release.statement.fileFor(rawValue(arch));
    package.version = release.statement.version;
    package.expectedSize = file.size;
    package.sha256 = file.sha256;
    package.signedRelease = SignedRelease{true, release.keyId, release.statement.seq, release.statement.expires};
  } else {
    package.version = BuiltInCatalog::kVersion;
    package.expectedSize = BuiltInCatalog::packageSize(arch);
  }
  package.mirrors = bakedMirrors(package.version, arch);
  package.resolvedFrom = "内置目录（download v" + package.version + "）";
  // Filtered last, once the digest and the routes are both in place, because a signed digest is
  // what checks a plain route.
  return withoutUncheckedPlainRoutes(std::move(package));
}

}  // namespace velmora::Catalog
