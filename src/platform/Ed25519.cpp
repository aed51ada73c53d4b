/*
 * Turns Ed25519 public keys into a fixed-size array and back to base64, derives a short id from a
 * key, and checks signatures through OpenSSL. Base64 input is decoded first and then passes the
 * same length check as raw bytes. Malformed input and OpenSSL failures give an empty result or
 * false, not an exception of their own.
 */
#include "platform/Ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/Base64.h"

namespace velmora {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Ed25519Key> ed25519KeyFromBytes(std::string_view bytes) {
  Ed25519Key key{};
  // The copy below has no bound of its own, so the length must match the array exactly.
  if (bytes.size() != key.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::optional<Ed25519Key> ed25519KeyFromBase64(std::string_view text) {
  // 44 characters are 11 groups of 4, which decode to 33 bytes, or 32 with one "=" and 31 with
  // two; the length check in ed25519KeyFromBytes then settles which is taken.
  if (text.size() != 44) return std::nullopt;
  const std::optional<std::string> bytes = decodeBase64Strict(text);
  return bytes ? ed25519KeyFromBytes(*bytes) : std::nullopt;
}

std::string base64Of(const Ed25519Key& key) {
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// The id is the first 8 bytes of the key's SHA-256 as 16 lower-case hex digits, high half first:
// byte 0xA7 gives "a7". It is empty when the digest fails.
std::string keyIdOf(const Ed25519Key& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

bool ed25519Verify(const Ed25519Key& key, std::string_view message, std::string_view signature) {
  if (signature.size() != kEd25519SignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!publicKey) return false;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context) return false;
  // Ed25519 takes no separate digest: the one-shot call over the whole message.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size());
  // Only 1 accepts: 0 is a bad signature, a negative value an error.
  return verdict == 1;
}

}  // namespace velmora
