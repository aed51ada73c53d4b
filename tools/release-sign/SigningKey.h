#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Ed25519.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace velmora::releasesign {

// An Ed25519 private key, held by OpenSSL (which wipes it when freed); its bytes never pass
// through this program's own memory.
class SigningKey {
 public:
  static SigningKey generate();
  // An unencrypted PKCS#8 PEM file, as `openssl genpkey -algorithm ed25519` writes it. Throws
  // Failure. A file that group or others may read or write gets a warning on standard error,
  // and is used all the same: refusing would not take the key back.
  static SigningKey read(const std::filesystem::path& file);

  // Creates `file` with mode 0600 (O_CREAT|O_EXCL: an existing file is never touched) and
  // writes the key as PKCS#8 PEM. Throws Failure; a file it created and could not finish is
  // removed.
  void writeNew(const std::filesystem::path& file) const;

  Ed25519Key publicKey() const;
  // The 64-byte Ed25519 signature over `message`.
  std::string sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace velmora::releasesign
