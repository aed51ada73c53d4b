/*
 * Gives each refusal reason its fixed wording and builds the exception that carries the reason
 * beside the detail text, which becomes what().
 */
#include "catalog/SignatureRefusal.h"

namespace velmora {

const char* reasonText(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::notSigned: return "not signed";
    case RefusalReason::signatureNotValid: return "signature not valid";
    case RefusalReason::expired: return "expired";
    case RefusalReason::olderThanInstaller: return "older than this installer";
    case RefusalReason::contradictsAnswer: return "contradicts the answer";
  }
  // Reached only by a value outside the enumerators; it reads as an invalid signature.
  return "signature not valid";
}

SignatureRefusal::SignatureRefusal(RefusalReason reason, const std::string& detail)
    : std::runtime_error(detail), reason_(reason) {}

}  // namespace velmora
