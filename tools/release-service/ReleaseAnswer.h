#pragma once

#include <optional>
#include <string>

#include "FaultPlan.h"
#include "PackageCatalog.h"
#include "Topology.h"

namespace velmora::devservice {

// The JSON text of the release endpoint's answer: {"succeed": false, "result": null} without a
// package; otherwise the package's version, route 1's URL as "downloadUrl", its size and
// digest, and the other routes in "mirrors" with their labels, changed as the fault's digest
// and size switches say; with a package, then the "releaseSignature" member (`signature`,
// JSON text) as the fault's signature switch leaves it.
std::string releaseAnswer(const std::optional<PackageFile>& package, const Topology& topology,
                          const Fault* fault, const std::optional<std::string>& signature = {});

// A digest of the same form that differs from the given one (its last character changed).
std::string wrongDigest(std::string digest);

}  // namespace velmora::devservice
