#pragma once

#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "catalog/ReleaseTrust.h"
#include "catalog/ResolvedPackage.h"
#include "host/HostArch.h"
#include "platform/StopToken.h"

namespace velmora::Catalog {

// The release-service base URLs to ask, in order: VELMORA_SERVICE_HOSTS when it is set,
// otherwise the built-in hosts. Read once, on first use.
const std::vector<std::string>& serviceHosts();

// Asks the hosts strictly one after another; the first acceptable answer wins, every failure
// moves on silently, and the built-in package ends it. Never fails, but for a proxy that
// refused every login (http::ProxyAuthRequired): the built-in routes are behind it too. Once `stop` is requested
// the request in flight is aborted, no further host is asked and the built-in package returns.
// These two use the build's compiled trust and the system clock.
ResolvedPackage resolve(HostArch arch, stop_token stop = {});
ResolvedPackage resolve(HostArch arch, const std::vector<std::string>& hosts,
                        stop_token stop = {});
// A pinned `trust` refuses answers whose signature does not hold at `now` (unix seconds): each
// such host is a failed host, listed in the package's refusedHosts and named in the trace
// (VELMORA_LOG) with its reason.
ResolvedPackage resolve(HostArch arch, const std::vector<std::string>& hosts, const ReleaseTrust& trust,
                        std::int64_t now, stop_token stop = {});

// The built-in routes for the version and architecture: Gitee, then GitHub.
std::vector<Mirror> bakedMirrors(HostArch arch);
std::vector<Mirror> bakedMirrors(const std::string& version, HostArch arch);

// The package of the built-in catalog. Unpinned: its size but no digest. Pinned: version,
// size and digest from the signed built-in statement.
ResolvedPackage bakedPackage(HostArch arch);
ResolvedPackage bakedPackage(HostArch arch, const ReleaseTrust& trust);

}  // namespace velmora::Catalog
