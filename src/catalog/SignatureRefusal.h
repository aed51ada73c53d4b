#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Why a pinned build did not take a host's answer, in the words the user is shown.
enum class RefusalReason {
  notSigned,           // no signed statement came with the answer
  signatureNotValid,   // malformed, not certified by a pinned root, or not verifying
  expired,             // the statement's validity ended before the user's clock
  olderThanInstaller,  // the statement's sequence number is below the built-in release's
  contradictsAnswer,   // the answer's version, size or digest differs from the statement
};

// "not signed", "signature not valid", "expired", "older than this installer",
// "contradicts the answer".
const char* reasonText(RefusalReason reason);

// A refused answer: the reason, and the detail for the trace and the self-test.
class SignatureRefusal : public std::runtime_error {
 public:
  SignatureRefusal(RefusalReason reason, const std::string& detail);
  RefusalReason reason() const { return reason_; }

 private:
  RefusalReason reason_;
};

}  // namespace velmora
