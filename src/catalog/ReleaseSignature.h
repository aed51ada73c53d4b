#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/ReleaseStatement.h"
#include "platform/Ed25519.h"

// The "releaseSignature" member of a release answer and its verification under pinned roots.
namespace velmora {

inline constexpr const char* kReleaseSignatureMember = "releaseSignature";
inline constexpr std::size_t kMaxSignatureMemberBytes = 16 * 1024;
inline constexpr std::size_t kMaxCertificateEntries = 4;

struct CertificateEntry {
  std::string certificate;  // the certificate's bytes (decoded)
  std::string rootKeyId;
  std::string signature;  // 64 bytes
};

struct SignedMember {
  std::string statement;  // the statement's bytes (decoded)
  std::string keyId;
  std::string signature;  // 64 bytes
  std::vector<CertificateEntry> certificates;
};

// A statement whose certificate chain and signature have verified.
struct VerifiedRelease {
  ReleaseStatement statement;
  std::string keyId;  // the release key that signed it
  KeyCertificate certificate;
};

// The member's JSON text out of a document that holds it at its top level (a file as the
// signer writes it, or a whole release answer); nothing when the document has no such member.
// Throws SignatureRefusal when the document is not a JSON object.
std::optional<std::string> releaseSignatureMemberOf(std::string_view documentJson);

// Bounds and shape only: the member's JSON text (at most kMaxSignatureMemberBytes) is an object
// with the four names, every base64 value strict and of its exact decoded length, ids of 16
// lower-case hex, one to four certificates. Throws SignatureRefusal.
SignedMember decodeSignedMember(std::string_view memberJson);

// The member as JSON text ({"statement": …, "keyId": …, "signature": …, "certificates": […]}),
// the way a signer writes it.
std::string encodeSignedMember(const SignedMember& member);

// Each layer verified before it is parsed further: a certificate entry whose root is pinned and
// whose signature verifies under it, then its certificate, whose key must have `keyId`; the
// statement's signature under that key, then the statement; its `issued` inside the
// certificate's window. The user's clock plays no part. Throws SignatureRefusal.
VerifiedRelease verifySignedMember(std::string_view memberJson, const std::vector<Ed25519Key>& roots);

}  // namespace velmora
