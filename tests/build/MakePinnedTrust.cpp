// Makes the keys of the tests' pinned installer at build time: a root, a release key it
// certifies from 30 days ago for 400 days, and a built-in release (seq 1, long expired) signed
// with it, for two real packages made here. Writes into FOLDER: roots.txt (the root's public
// key), builtin.json, release.pem (the release key, for the tests that sign answers),
// certificate.json (the root's entry) and the packages the built-in release describes,
// Velmora-2.0.33-arm64.tar.xz and Velmora-2.0.33-x64.tar.xz.
#include <chrono>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "PackageMaker.h"
#include "download/SHA256Hasher.h"
#include "platform/Base64.h"
#include "support/TestSigner.h"

namespace {

// The package for one architecture, and its line of the statement.
velmora::StatementFile makePackage(const std::string& folder, const std::string& arch,
                                   velmora::fixtures::Architectures architectures) {
  const std::string path = folder + "/Velmora-2.0.33-" + arch + ".tar.xz";
  velmora::fixtures::PackageRecipe recipe;
  recipe.bundle.executable.architectures = architectures;
  velmora::fixtures::makePackage(path, recipe);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  velmora::SHA256Hasher hasher;
  hasher.update(bytes);
  return {arch, static_cast<std::int64_t>(bytes.size()), hasher.finalize()};
}

}  // namespace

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
                                   {makePackage(folder, "arm64", fixtures::Architectures::arm64),
                                    makePackage(folder, "x64", fixtures::Architectures::x86_64)}};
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
