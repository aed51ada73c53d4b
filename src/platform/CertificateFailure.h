#pragma once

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

// Who issued the certificate a transfer's server presented, noted while OpenSSL verifies it
// (its verdict is left exactly as it is): libcurl never hands over a certificate that failed.
struct IssuerCapture {
  std::string issuer;
};
// Arranges for `easy` (a CURL handle) to fill `capture`, which must outlive the transfer.
void watchPresentedIssuer(void* easy, IssuerCapture& capture);

// The common name in a distinguished name as TLS libraries print it ("C = US, O = X, CN = Y",
// "/C=US/CN=Y"), else its organisation, else the whole name.
std::string shortIssuerName(std::string_view name);

}  // namespace velmora::http
