#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "l10n/L10nText.h"

namespace velmora {

// Everything that can go wrong between the first byte requested and the accepted package.
class DownloadError : public UserFacingError {
 public:
  struct Http {
    long code;
  };
  struct Network {
    std::string message;
    // Filled in when the route is given up: how much of the package there was when it was
    // lost, how many times the route was asked, and for how long it last sent nothing before it
    // was ended (0: it did not end that way).
    std::int64_t keptBytes = 0;
    int attempts = 0;
    int stalledSeconds = 0;
  };
  struct SizeMismatch {
    std::int64_t expected;
    std::int64_t actual;
  };
  struct ChecksumMismatch {
    std::string expected;
    std::string actual;
  };
  struct DiskFull {
    std::int64_t needed;
    std::int64_t free;
  };
  struct AllMirrorsFailed {
    std::vector<std::string> lines;
  };
  // The server's certificate was signed by no authority this machine trusts.
  struct Untrusted {
    std::string host;
    std::string issuer;  // as the certificate names it; empty when it could not be read
  };
  // The certificate is outside its dates by this machine's clock, and no server said that the
  // clock is wrong.
  struct CertificateDate {
    std::string host;
    bool expired = false;  // false: not valid yet
  };
  // A certificate outside its dates, and a server's Date more than a day from this clock.
  struct WrongClock {
    std::int64_t local = 0;   // unix seconds
    std::int64_t server = 0;  // unix seconds
  };
  // An HTML page where the package was expected: the network wants a sign-in first.
  struct SignInPage {
    std::string host;
  };
  // A proxy answered 407 to whatever login there was (none, or one it did not accept).
  struct ProxyAuth {
    std::string proxy;  // "host:port"
  };
  using Case = std::variant<Http, Network, SizeMismatch, ChecksumMismatch, DiskFull,
                            AllMirrorsFailed, Untrusted, CertificateDate, WrongClock, SignInPage, ProxyAuth>;

  explicit DownloadError(Case reason);

  static DownloadError http(long code) { return DownloadError(Http{code}); }
  static DownloadError network(std::string message) { return DownloadError(Network{std::move(message)}); }
  static DownloadError sizeMismatch(std::int64_t expected, std::int64_t actual) {
    return DownloadError(SizeMismatch{expected, actual});
  }
  static DownloadError checksumMismatch(std::string expected, std::string actual) {
    return DownloadError(ChecksumMismatch{std::move(expected), std::move(actual)});
  }
  static DownloadError diskFull(std::int64_t needed, std::int64_t free) {
    return DownloadError(DiskFull{needed, free});
  }
  static DownloadError allMirrorsFailed(std::vector<std::string> lines) {
    return DownloadError(AllMirrorsFailed{std::move(lines)});
  }

  static DownloadError untrusted(std::string host, std::string issuer) {
    return DownloadError(Untrusted{std::move(host), std::move(issuer)});
  }
  static DownloadError certificateDate(std::string host, bool expired) {
    return DownloadError(CertificateDate{std::move(host), expired});
  }
  static DownloadError wrongClock(std::int64_t local, std::int64_t server) {
    return DownloadError(WrongClock{local, server});
  }
  static DownloadError signInPage(std::string host) { return DownloadError(SignInPage{std::move(host)}); }
  static DownloadError proxyAuth(std::string proxy) { return DownloadError(ProxyAuth{std::move(proxy)}); }

  // The network, not the route, stands in the way: every route will meet the same.
  bool isNetworkCause() const {
    return as<Untrusted>() || as<CertificateDate>() || as<WrongClock>() || as<SignInPage>() || as<ProxyAuth>();
  }

  const Case& reason() const { return reason_; }
  // The payload when the error is of case C, otherwise null.
  template <class C>
  const C* as() const {
    // The pointer leads into this error and is valid only as long as the error lives.
    return std::get_if<C>(&reason_);
  }

  L10nText userText() const override;

 private:
  Case reason_;
};

}  // namespace velmora
