#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "catalog/ReleaseSignature.h"
#include "catalog/ReleaseTrust.h"
// kPinnedRootKeys and kBuiltInReleaseBytes, written at configure time from
// VELMORA_TRUST_ROOTS and VELMORA_BUILTIN_RELEASE (both empty in an unpinned build).
#include "velmora/CompiledTrustData.inc"

namespace velmora {
namespace {

ReleaseTrust loadCompiledTrust() {
  if (kPinnedRootKeys.empty()) return ReleaseTrust::unpinned();
  std::vector<Ed25519Key> roots;
  for (const std::string_view text : kPinnedRootKeys) {
    const std::optional<Ed25519Key> key = ed25519KeyFromBase64(text);
    if (!key) throw std::invalid_argument("a pinned root key is malformed");
    roots.push_back(*key);
  }
  const std::string_view document(reinterpret_cast<const char*>(kBuiltInReleaseBytes), sizeof kBuiltInReleaseBytes);
  const std::optional<std::string> member = releaseSignatureMemberOf(document);
  if (!member) throw std::invalid_argument("the built-in release has no releaseSignature");
  return ReleaseTrust::pinnedTo(std::move(roots), *member);
}

}  // namespace

const ReleaseTrust& compiledTrust() {
  static const ReleaseTrust trust = [] {
    try {
      return loadCompiledTrust();
    } catch (const std::exception& error) {
      // Configure checked both; a build that got here anyway must not run unpinned.
      std::fprintf(stderr, "velmora: this build's pinned trust is broken: %s\n", error.what());
      std::abort();
    }
  }();
  return trust;
}

}  // namespace velmora
