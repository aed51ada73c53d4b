#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/ReleaseSignature.h"
#include "platform/Ed25519.h"

namespace velmora {

// How much a statement's expiry may lie behind the user's clock and still count.
inline constexpr std::int64_t kClockAllowanceSeconds = 300;

// What a build trusts: no roots (an unpinned build, which never looks at a signature), or the
// maker's pinned roots with the signed built-in release, whose `seq` is the floor.
struct ReleaseTrust {
  std::vector<Ed25519Key> roots;
  std::optional<VerifiedRelease> builtIn;  // present exactly when roots are

  bool pinned() const { return !roots.empty(); }

  static ReleaseTrust unpinned();
  // The built-in member must verify under the roots (its expiry aside) and list both
  // architectures. Throws std::invalid_argument saying why not.
  static ReleaseTrust pinnedTo(std::vector<Ed25519Key> roots, std::string_view builtInMemberJson);
};

// What this build was configured with; the same for the whole run.
const ReleaseTrust& compiledTrust();

// The unsigned facts of an answer that the statement must not contradict.
struct AnswerFacts {
  std::string version;
  std::optional<std::int64_t> size;
  std::optional<std::string> sha256;
};

struct AcceptedRelease {
  StatementFile file;  // the line for the requested architecture
  bool clockBehindIssued = false;
};

// The checks after verification: product and architecture, the floor, the user's clock
// (`now`, unix seconds) against the expiry, and the answer against the statement. Throws
// SignatureRefusal.
AcceptedRelease acceptRelease(const VerifiedRelease& release, const ReleaseTrust& trust, std::string_view arch,
                              const AnswerFacts& answer, std::int64_t now);

}  // namespace velmora
