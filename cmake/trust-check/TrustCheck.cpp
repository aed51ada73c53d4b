// Run at configure time: the pinned root keys must be well formed and the built-in release
// must verify under them (its expiry aside). Prints what it found, or why not.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "catalog/ReleaseSignature.h"
#include "catalog/ReleaseTrust.h"
#include "platform/Ed25519.h"

// Decodes every root argument to a key, reads the release document, cuts out its signature member
// and has ReleaseTrust::pinnedTo check that member under the roots. The steps run in this order
// and the first failure ends the run with one line saying why. Exit status 2 means too few
// arguments, 1 a bad key, file or release, and 0 success.
int main(int argc, char** argv) {
  using namespace velmora;
  if (argc < 3) {
    std::cout << "usage: trust-check FILE ROOT [ROOT]\n";
    return 2;
  }
  std::vector<Ed25519Key> roots;
  // Argument 1 is the document, so the roots start at 2: with argc 4 this reads argv[2] and
  // argv[3].
  for (int i = 2; i < argc; ++i) {
    const std::optional<Ed25519Key> key = ed25519KeyFromBase64(argv[i]);
    if (!key) {
      std::cout << "VELMORA_TRUST_ROOTS: \"" << argv[i]
                << "\" is not a key: an Ed25519 public key is 44 characters of strict base64 (32 bytes)\n";
      return 1;
    }
    roots.push_back(*key);
  }
  // Binary mode, so that no line ending is translated before the signature member is cut out.
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cout << "VELMORA_BUILTIN_RELEASE: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string document((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    const std::optional<std::string> member = releaseSignatureMemberOf(document);
    if (!member) {
      std::cout << "VELMORA_BUILTIN_RELEASE: " << argv[1] << " holds no \"releaseSignature\" member\n";
      return 1;
    }
    const ReleaseTrust trust = ReleaseTrust::pinnedTo(roots, *member);
    const ReleaseStatement& statement = trust.builtIn->statement;
    std::cout << "version " << statement.version << " seq " << statement.seq << " key " << trust.builtIn->keyId
              << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cout << "VELMORA_BUILTIN_RELEASE: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
}
