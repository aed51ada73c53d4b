/*
 * Builds the trust a build starts from and decides whether a verified release may be used for one
 * request. pinnedTo verifies the built-in release under the same roots that later answers must
 * meet, and acceptRelease then uses its seq as the lowest one allowed. Bad configuration throws
 * std::invalid_argument, while a refused release throws SignatureRefusal with a reason.
 */
#include "catalog/ReleaseTrust.h"

#include <stdexcept>

#include "catalog/SignatureRefusal.h"
#include "platform/AsciiText.h"

namespace velmora {
ReleaseTrust ReleaseTrust::unpinned() { return {}; }

ReleaseTrust ReleaseTrust::pinnedTo(std::vector<Ed25519Key> roots, std::string_view builtInMemberJson) {
  if (roots.empty()) throw std::invalid_argument("no root key is pinned");
  if (roots.size() > 2) throw std::invalid_argument("more than two root keys are pinned");
  ReleaseTrust trust;
  try {
    // No clock is involved, so a built-in release that has since expired still loads.
    trust.builtIn = verifySignedMember(builtInMemberJson, roots);
  } catch (const SignatureRefusal& refusal) {
    throw std::invalid_argument(std::string("the built-in release does not verify under the pinned roots: ") +
                                refusal.what());
  }
  for (const char* arch : {"arm64", "x64"}) {
    if (!trust.builtIn->statement.fileFor(arch)) {
      throw std::invalid_argument(std::string("the built-in release has no file line for ") + arch);
    }
  }
  // Moved last, because the verification above still reads `roots`.
  trust.roots = std::move(roots);
  return trust;
}

AcceptedRelease acceptRelease(const VerifiedRelease& release, const ReleaseTrust& trust, std::string_view arch,
                              const AnswerFacts& answer, std::int64_t now) {
  const ReleaseStatement& statement = release.statement;
  const std::uint64_t floor = trust.builtIn ? trust.builtIn->statement.seq : 0;
  // An equal seq passes, so a host may serve the built-in release itself.
  if (statement.seq < floor) {
    throw SignatureRefusal(RefusalReason::olderThanInstaller,
                           "seq " + std::to_string(statement.seq) + " is below this installer's " + std::to_string(floor));
  }
  const StatementFile* file = statement.fileFor(arch);
  if (!file) throw SignatureRefusal(RefusalReason::notSigned, "the statement has no file line for " + std::string(arch));
  // With an expiry of 1000, a clock at 1300 still passes and 1301 is refused.
  if (now > statement.expires + kClockAllowanceSeconds) {
    throw SignatureRefusal(RefusalReason::expired, "the statement expired at " + std::to_string(statement.expires) +
                                                       " and the clock says " + std::to_string(now));
  }
  if (answer.version != statement.version) {
    throw SignatureRefusal(RefusalReason::contradictsAnswer,
                           "the answer's version is not the signed " + statement.version);
  }
  // An absent size or digest contradicts nothing; the signed values are returned either way.
  if (answer.size && *answer.size != file->size) {
    throw SignatureRefusal(RefusalReason::contradictsAnswer, "the answer's size " + std::to_string(*answer.size) +
                                                                 " is not the signed " + std::to_string(file->size));
  }
  if (answer.sha256 && asciiLowercased(*answer.sha256) != file->sha256) {
    throw SignatureRefusal(RefusalReason::contradictsAnswer, "the answer's digest is not the signed " + file->sha256);
  }
  // A clock before the issue time is only reported, not refused.
  return {*file, now < statement.issued};
}

}  // namespace velmora
