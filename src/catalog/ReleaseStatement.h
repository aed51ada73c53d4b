#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ed25519.h"

// The two signed texts of a release answer, byte for byte: the root's certificate for a
// release key, and the release key's statement about one version. Plain lines, each ending
// in one LF; every rule is checked, none is repaired.
namespace velmora {

inline constexpr std::size_t kMaxStatementBytes = 2048;
inline constexpr std::size_t kMaxCertificateBytes = 512;
inline constexpr std::int64_t kMaxCertificateSeconds = 400LL * 24 * 3600;
inline constexpr std::int64_t kMaxStatementSeconds = 31LL * 24 * 3600;
inline constexpr std::uint64_t kMaxSeq = 9007199254740991ULL;  // 2^53 - 1
inline constexpr std::int64_t kMaxFileSize = 9007199254740991LL;

struct KeyCertificate {
  Ed25519Key key{};
  std::int64_t notBefore = 0;  // unix seconds
  std::int64_t notAfter = 0;

  bool operator==(const KeyCertificate&) const = default;
};

struct StatementFile {
  std::string arch;  // "arm64" or "x64"
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters

  bool operator==(const StatementFile&) const = default;
};

struct ReleaseStatement {
  std::uint64_t seq = 0;
  std::int64_t issued = 0;  // unix seconds
  std::int64_t expires = 0;
  std::string version;
  std::vector<StatementFile> files;  // arm64 before x64, each at most once, one or two

  // The line for "arm64" or "x64", or nothing.
  const StatementFile* fileFor(std::string_view arch) const;

  bool operator==(const ReleaseStatement&) const = default;
};

// Both throw SignatureRefusal (signature not valid) naming the first rule the bytes break.
// Parse only bytes whose signature has verified.
KeyCertificate parseKeyCertificate(std::string_view bytes);
ReleaseStatement parseReleaseStatement(std::string_view bytes);

// The exact bytes of a certificate or statement with these fields (what a signer signs). The
// fields are not checked here; parse the result to check them.
std::string certificateBytes(const KeyCertificate& certificate);
std::string statementBytes(const ReleaseStatement& statement);

}  // namespace velmora
