#pragma once

#include "catalog/ResolvedPackage.h"

namespace velmora {

// Without a SHA-256 to check the package against, nothing but TLS vouches for its bytes: a
// package without a digest keeps only its https routes. Each route left out is noted in the
// pipeline's trace (VELMORA_LOG), with its URL masked. A package with a digest is unchanged.
ResolvedPackage withoutUncheckedPlainRoutes(ResolvedPackage package);

}  // namespace velmora
