#include "support/TestSigner.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include <stdexcept>

namespace velmora::testing {

TestKey::TestKey() {
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!made) throw std::runtime_error("cannot make an Ed25519 key");
  key_.reset(made, EVP_PKEY_free);
  std::size_t length = publicKey_.size();
  if (EVP_PKEY_get_raw_public_key(made, publicKey_.data(), &length) != 1 || length != publicKey_.size()) {
    throw std::runtime_error("cannot read the public key");
  }
}

TestKey TestKey::fromPem(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  EVP_PKEY* read = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
  if (!read) throw std::runtime_error(path + " holds no private key");
  TestKey key;
  key.key_.reset(read, EVP_PKEY_free);
  std::size_t length = key.publicKey_.size();
  if (EVP_PKEY_get_raw_public_key(read, key.publicKey_.data(), &length) != 1 || length != key.publicKey_.size()) {
    throw std::runtime_error(path + " holds no Ed25519 key");
  }
  return key;
}

void TestKey::writePem(const std::string& path) const {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file || PEM_write_PrivateKey(file.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string TestKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(kEd25519SignatureBytes, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  return signature;
}

CertificateEntry certifyBytes(const TestKey& root, const std::string& certificate) {
  return {certificate, root.id(), root.sign(certificate)};
}

CertificateEntry certify(const TestKey& root, const TestKey& release, std::int64_t notBefore,
                         std::int64_t notAfter) {
  return certifyBytes(root, certificateBytes({release.publicKey(), notBefore, notAfter}));
}

std::string signedMember(const std::string& statement, const TestKey& release,
                         std::vector<CertificateEntry> certificates) {
  return encodeSignedMember({statement, release.id(), release.sign(statement), std::move(certificates)});
}

std::string malleated(const std::string& signature) {
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  static constexpr unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  std::string changed = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(changed[32 + i]) + kOrder[i] + carry;
    changed[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return changed;
}

}  // namespace velmora::testing
