/*
 * Feeds blocks of bytes through one OpenSSL digest context and writes the digest out as hex text;
 * the constructor either leaves that context set up for SHA-256 or throws, so the other methods
 * use it without testing it.
 */
#include "download/SHA256Hasher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace velmora {

struct SHA256Hasher::Context {
  EVP_MD_CTX* md = nullptr;
  // Also runs when the constructor throws, as context_ is built by then; freeing a null md does
  // nothing.
  ~Context() { EVP_MD_CTX_free(md); }
};

SHA256Hasher::SHA256Hasher() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

SHA256Hasher::~SHA256Hasher() = default;

void SHA256Hasher::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_->md, data, size);
}

std::string SHA256Hasher::finalize() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f becomes '3', then 'f'.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace velmora
