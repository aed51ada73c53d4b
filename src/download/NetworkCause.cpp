/*
 * Picks one download error for a failed certificate check, the issuer being judged before any
 * date.
 */
#include "download/NetworkCause.h"

#include "platform/ServerClock.h"

namespace velmora {
DownloadError certificateError(const std::string& host, const http::CertificateFailure& failure) {
  using Kind = http::CertificateFailure::Kind;
  if (failure.kind == Kind::untrusted) return DownloadError::untrusted(host, failure.issuer);
  // With no server reading the clock cannot be blamed, so the certificate's dates are.
  if (const auto reading = ServerClock::now(); reading && ServerClock::clockIsOff(*reading)) {
    return DownloadError::wrongClock(reading->local, reading->server);
  }
  return DownloadError::certificateDate(host, failure.kind == Kind::expired);
}

}  // namespace velmora
