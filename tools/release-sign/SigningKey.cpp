/*
 * Wraps an Ed25519 private key held by OpenSSL: it is generated or read from a PEM file, stored in
 * a new file, and used to sign or to give its public half. The key and the BIO and digest contexts
 * are released by small deleters, so a throw midway leaks none of them. Where OpenSSL calls fail,
 * openSslReason supplies the detail and clears the error queue.
 */
#include "SigningKey.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Failure.h"

namespace velmora::releasesign {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL's own reason, for the message; its queue is emptied so nothing stale follows.
std::string openSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  // An empty text lets callers append the result whether or not OpenSSL gave a reason.
  if (code == 0) return "";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(" (") + text + ")";
}

// No passphrase is ever asked for: an encrypted key is refused instead of prompting.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

void SigningKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

SigningKey SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw Failure("cannot make an Ed25519 key" + openSslReason());
  return SigningKey(key);
}

SigningKey SigningKey::read(const std::filesystem::path& file) {
  const std::string name = file.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + name + ": " + std::strerror(errno));
  struct stat info {};
  // Asking the open descriptor, not the name, means the checks concern the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(name + " is not a regular file");
  }
  // Any permission bit for group or others triggers the warning: 0640 & 077 is 040, while 0600
  // gives 0. The key is still used.
  if ((info.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "velmora-release-sign: warning: %s is open to group or others (mode %04o): "
                 "chmod 600 it, and treat the key as exposed if others could read it\n",
                 name.c_str(), static_cast<unsigned>(info.st_mode & 07777));
  }
  // BIO_CLOSE hands the descriptor to the BIO, which closes it on each way out from here. If no
  // BIO was made, the descriptor is still ours and is closed by hand.
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_fd(fd, BIO_CLOSE));
  if (!bio) {
    ::close(fd);
    throw Failure("cannot read " + name + openSslReason());
  }
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  if (!key) {
    throw Failure(name + " is not an unencrypted PKCS#8 PEM private key" + openSslReason());
  }
  // Takes ownership before the type check, so the key is freed if that throws. The PEM reader also
  // accepts other kinds, such as RSA.
  SigningKey signing(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) throw Failure(name + " is not an Ed25519 key");
  return signing;
}

void SigningKey::writeNew(const std::filesystem::path& file) const {
  const std::string name = file.string();
  // O_EXCL keeps an existing key from being overwritten, and mode 0600 applies from creation, so
  // there is no moment when others could open the file.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw Failure(name + " exists already: it is left as it is");
    throw Failure("cannot create " + name + ": " + std::strerror(errno));
  }
  bool written = false;
  {
    // Exactly 0600 whatever the umask (which could only have taken bits away).
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_fd(fd, BIO_NOCLOSE));
    // The order matters: permissions are set before any key bytes go in, and the flush comes
    // before the sync. The null cipher writes the key unencrypted, as read requires. BIO_NOCLOSE
    // leaves the descriptor open so that the result of close can be checked below.
    written = ::fchmod(fd, 0600) == 0 && bio &&
              PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
              BIO_flush(bio.get()) == 1 && ::fsync(fd) == 0;
  }
  const std::string reason = written ? "" : openSslReason();
  if (::close(fd) != 0) written = false;
  // The file was created by this call, so removing it on failure cannot destroy an older key.
  if (!written) {
    ::unlink(name.c_str());
    throw Failure("cannot write " + name + reason);
  }
}

Ed25519Key SigningKey::publicKey() const {
  Ed25519Key raw{};
  // Goes in as the room available and comes back as the bytes written, so a key of another length
  // is noticed.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != raw.size()) {
    throw Failure("cannot take the public key" + openSslReason());
  }
  return raw;
}

std::string SigningKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(kEd25519SignatureBytes, '\0');
  std::size_t length = signature.size();
  // Ed25519 is one-shot over the whole message, with no separate digest.
  const bool signedIt =
      context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  if (!signedIt || length != kEd25519SignatureBytes) throw Failure("cannot sign" + openSslReason());
  return signature;
}

}  // namespace velmora::releasesign
