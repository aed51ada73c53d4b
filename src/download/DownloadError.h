/*
 * Carries one failure as a variant of small payload structs, created through the named factories
 * and read back with reason() or as(). The payload is kept beside the message made from it, so a
 * handler can branch on the case and its figures instead of on words.
 */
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
  };
  // Both in bytes; `actual` may be a length the server announced rather than bytes that arrived.
  struct SizeMismatch {
    std::int64_t expected;
    std::int64_t actual;
  };
  struct ChecksumMismatch {
    std::string expected;
    std::string actual;
  };
  // Both in bytes; `needed` is the whole requirement, not the shortfall, and `free` may be 0 when
  // no figure could be had.
  struct DiskFull {
    std::int64_t needed;
    std::int64_t free;
  };
  struct AllMirrorsFailed {
    std::vector<std::string> lines;
  };
  using Case = std::variant<Http, Network, SizeMismatch, ChecksumMismatch, DiskFull,
                            AllMirrorsFailed>;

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
