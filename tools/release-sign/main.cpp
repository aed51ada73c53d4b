// velmora-release-sign COMMAND ...
//
// The maker's side of signed releases: Ed25519 keys, the roots' certificates for release
// keys, and the signed "releaseSignature" member that goes with every release answer. Meant
// for the maker's own (for the roots: offline) machine; see docs/release-sign.md.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Commands.h"
#include "Failure.h"

namespace {

using namespace velmora::releasesign;

constexpr const char* kName = "velmora-release-sign";

// Serves both the help options, on standard output, and usage errors, on standard error. The
// limits it names, such as 31 days or four certificates, are plain text here, so a change to a
// command's rules needs a matching edit. The raw string ends at the first closing parenthesis
// followed by a double quote, so that pair must not occur inside the text.
const char* usageText() {
  return R"(usage: velmora-release-sign COMMAND [arguments]

The maker's release signer. A root key (kept offline, pinned into the installer) certifies
release keys; a release key signs one statement per release: its version, sequence number,
validity and each package file's size and SHA-256, read from the files themselves.

commands:
  keygen PRIVATE.pem
      Make an Ed25519 key pair. The private key goes to PRIVATE.pem as PKCS#8 PEM (as
      `openssl genpkey -algorithm ed25519` writes it), created with mode 0600; an existing
      file is never overwritten. Prints "public <base64 of the 32 raw bytes>" and
      "keyId <16 hex>"; the private key is never printed.
  public PRIVATE.pem
      The same two lines for an existing private key. A key file open to group or others
      gets a warning on standard error (and is used all the same).
  certify --root ROOT.pem --key KEY --not-before TIME --not-after TIME [--out FILE]
      The root certifies KEY (a base64 public key, or a PRIVATE.pem whose public half is
      taken) as a release key from --not-before to --not-after (later, and at most 400 days
      on). Writes {"certificate": ..., "rootKeyId": ..., "signature": ...} to FILE, else to
      standard output.
  sign --key RELEASE.pem --certificate CERT.json [--certificate CERT.json ...]
       --version V --seq N [--issued TIME] (--days D | --expires TIME)
       [--arm64 FILE] [--x64 FILE] [--out FILE]
      Sign the statement for version V: seq N (1 to 2^53-1, higher than any release before),
      issued TIME (default now), expiring D days later (at most 31) or at TIME, with a file
      line for each package given (at least one; the same file may be both). Every
      certificate (one to four, kept in this order) must be for the release key, and issued
      must lie inside its window. Writes {"releaseSignature": {...}} to FILE, else to
      standard output.
  verify FILE --root BASE64 [--root BASE64] [--arch arm64|x64] [--now TIME]
      Verify the "releaseSignature" member in FILE (as sign writes it, or a whole release
      answer) under the given root public keys. With --arch, also accept it as an installer
      would at --now (default now): a file line for the architecture, not expired, and for a
      whole answer its version, size and digest as signed (no sequence floor). Prints "key",
      "certified by", "seq", "issued", "expires", "version" and "file ARCH SIZE SHA256" lines,
      then "ok", or "refused: REASON: DETAIL".

TIME is unix seconds, a UTC date YYYY-MM-DD (its midnight) or YYYY-MM-DDTHH:MM:SSZ.

Status: 0 done (verify: ok); 1 when an operation fails or is refused (verify: refused); 2 for
a command line it does not understand. `velmora-release-sign --help` (also after a command)
prints this text.
)";
}

// Names are compared exactly, case included. The command's return value becomes the exit status
// unchanged, and an unknown name leaves as a UsageError, which main turns into status 2.
int run(const std::string& command, const std::vector<std::string>& args) {
  if (command == "keygen") return keygen(args);
  if (command == "public") return showPublic(args);
  if (command == "certify") return certify(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  // Runs before any command is chosen, so "sign --key a.pem --help" prints the text and signs
  // nothing. Values are searched as well: a file named -h has to be given as ./-h.
  for (const std::string& arg : all) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(usageText(), stdout);
      return 0;
    }
  }
  try {
    // Has to come before the next line, since front() and begin() + 1 are undefined on an empty
    // vector.
    if (all.empty()) throw UsageError("name a command: keygen, public, certify, sign or verify");
    return run(all.front(), std::vector<std::string>(all.begin() + 1, all.end()));
  } catch (const UsageError& error) {
    // Handlers are tried in order, so a UsageError ends here with status 2 even if a later handler
    // would match it too. The help follows the message after a blank line.
    std::fprintf(stderr, "%s: %s\n\n%s", kName, error.what(), usageText());
    return 2;
  } catch (const Failure& error) {
    // The command line was understood here, so the message stands alone, without the help text to
    // bury it.
    std::fprintf(stderr, "%s: %s\n", kName, error.what());
    return 1;
  } catch (const std::exception& error) {
    // Takes what the standard library throws, such as std::bad_alloc, so that it ends in a message
    // and status 1 and not in std::terminate.
    std::fprintf(stderr, "%s: %s\n", kName, error.what());
    return 1;
  }
}
