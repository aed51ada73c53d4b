#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "catalog/SignatureRefusal.h"
#include "host/HostArch.h"

namespace velmora {

// What the maker's signature says about the package (pinned builds only).
struct SignedRelease {
  bool builtIn = false;   // the built-in release, not a host's answer
  std::string keyId;      // the release key that signed the statement
  std::uint64_t seq = 0;
  std::int64_t expires = 0;  // unix seconds

  bool operator==(const SignedRelease&) const = default;
};

// A host whose answer a pinned build did not take, and why.
struct RefusedHost {
  std::string host;  // as shown: maskedUrl of the host's base URL
  RefusalReason reason = RefusalReason::notSigned;
  std::string detail;  // for the trace and the self-test (English)

  bool operator==(const RefusedHost&) const = default;
};

// The package to install, as the release service or the built-in catalog describes it.
struct ResolvedPackage {
  std::string version;
  HostArch arch = HostArch::x64;
  std::optional<std::int64_t> expectedSize;  // bytes; never zero or negative when present
  std::optional<std::string> sha256;         // 64 characters, as received
  std::vector<Mirror> mirrors;               // in the order given; never empty
  std::string resolvedFrom;                  // where this came from, for logs and the self-test
  // Pinned builds: the statement version, size and digest come from, and the hosts refused
  // on the way. Unpinned builds: nothing and none.
  std::optional<SignedRelease> signedRelease;
  std::vector<RefusedHost> refusedHosts;
  // A release-service host that answered with an HTML page (a network asking for a sign-in).
  std::optional<std::string> signInHost;

  bool operator==(const ResolvedPackage&) const = default;
};

}  // namespace velmora
