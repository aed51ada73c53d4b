#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/ReleaseSignature.h"
#include "catalog/ReleaseStatement.h"
#include "platform/Ed25519.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace velmora::testing {

// An Ed25519 key pair made by the test, which signs whatever bytes it is given.
class TestKey {
 public:
  TestKey();
  // The key a PKCS#8 PEM file holds; throws when it holds none.
  static TestKey fromPem(const std::string& path);
  void writePem(const std::string& path) const;
  const Ed25519Key& publicKey() const { return publicKey_; }
  std::string id() const { return keyIdOf(publicKey_); }
  std::string sign(std::string_view message) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  Ed25519Key publicKey_{};
};

// A root's certificate entry over exactly these bytes.
CertificateEntry certifyBytes(const TestKey& root, const std::string& certificate);
// A root's certificate entry for `release`, valid from `notBefore` to `notAfter`.
CertificateEntry certify(const TestKey& root, const TestKey& release, std::int64_t notBefore,
                         std::int64_t notAfter);

// The member's JSON text: `statement`'s bytes signed by `release`, with `certificates`.
std::string signedMember(const std::string& statement, const TestKey& release,
                         std::vector<CertificateEntry> certificates);

// The signature with the group order added to its S half: the same point, a second encoding
// that a careful verifier refuses.
std::string malleated(const std::string& signature);

}  // namespace velmora::testing
