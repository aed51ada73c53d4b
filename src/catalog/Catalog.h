#pragma once

#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "catalog/ResolvedPackage.h"
#include "host/HostArch.h"
#include "platform/StopToken.h"

namespace velmora::Catalog {

// The release-service base URLs to ask, in order: VELMORA_SERVICE_HOSTS when it is set,
// otherwise the built-in hosts. Read once, on first use.
const std::vector<std::string>& serviceHosts();

// Asks the hosts strictly one after another; the first acceptable answer wins, every failure
// moves on silently, and the built-in package ends it. Never fails. Once `stop` is requested
// the request in flight is aborted, no further host is asked and the built-in package returns.
ResolvedPackage resolve(HostArch arch, stop_token stop = {});
ResolvedPackage resolve(HostArch arch, const std::vector<std::string>& hosts,
                        stop_token stop = {});

// The built-in routes for the architecture: Gitee, then GitHub.
std::vector<Mirror> bakedMirrors(HostArch arch);

// The package of the built-in catalog: size but no digest.
ResolvedPackage bakedPackage(HostArch arch);

}  // namespace velmora::Catalog
