// Makes the keys of the tests' pinned installer at build time: a root, a release key it
// certifies from 30 days ago for 400 days, and a built-in release (seq 1, long expired) signed
// with it. Writes into FOLDER: roots.txt (the root's public key), builtin.json, release.pem
// (the release key, for the tests that sign answers) and certificate.json (the root's entry).
#include <chrono>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/TestSigner.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 2) {
    std::cerr << "usage: make-pinned-trust FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  constexpr std::int64_t kDay = 24 * 3600;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  try {
    const testing::TestKey root, release;
    const CertificateEntry entry = testing::certify(root, release, now - 30 * kDay, now + 370 * kDay);
    const ReleaseStatement builtIn{1, now - 20 * kDay, now - 10 * kDay, "2.0.33",
                                   {{"arm64", 85141496, std::string(64, 'a')}, {"x64", 94425560, std::string(64, 'b')}}};
    std::ofstream(folder + "/roots.txt") << base64Of(root.publicKey()) << "\n";
    std::ofstream(folder + "/builtin.json")
        << "{\"releaseSignature\": " << testing::signedMember(statementBytes(builtIn), release, {entry}) << "}\n";
    release.writePem(folder + "/release.pem");
    std::ofstream(folder + "/certificate.json")
        << nlohmann::json{{"certificate", encodeBase64(entry.certificate)},
                          {"rootKeyId", entry.rootKeyId},
                          {"signature", encodeBase64(entry.signature)}}
               .dump()
        << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make-pinned-trust: " << error.what() << "\n";
    return 1;
  }
}
