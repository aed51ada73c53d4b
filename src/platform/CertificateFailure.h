#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

// A TLS connection that ended because the server's certificate did not verify.
struct CertificateFailure {
  enum class Kind {
    untrusted,    // no trusted authority signed it, or it names another host
    notYetValid,  // valid only from a later date, by this machine's clock
    expired,      // valid only until an earlier date, by this machine's clock
  };
  Kind kind = Kind::untrusted;
  // Who signed the certificate the server presented (its common name, else its whole name);
  // empty when it could not be read.
  std::string issuer;

  bool operator==(const CertificateFailure&) const = default;
};

// Whether libcurl's result (and, then, the TLS library's verification result) is a
// certificate that did not verify, and of what kind.
std::optional<CertificateFailure::Kind> certificateFailureKind(int curlResult, long verifyResult);

// The issuer of the certificate `url`'s server presents, read on a connection of its own that
// sends no request and is closed at once: a certificate that failed verification is never
// handed over by libcurl, so it is looked at without verifying it, and nothing is ever sent or
// taken over that connection. Runs on `multi` (a CURLM handle without transfers) so that the
// owner's abort wakes it; gives up when `aborted` is set or after a few seconds.
std::string presentedIssuer(void* multi, const std::string& url, const std::atomic<bool>& aborted);

// The common name in a distinguished name as TLS libraries print it ("C = US, O = X, CN = Y",
// "/C=US/CN=Y"), else its organisation, else the whole name.
std::string shortIssuerName(std::string_view name);

}  // namespace velmora::http
