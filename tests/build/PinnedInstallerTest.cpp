// The installer built pinned to keys made at build time, run for real: its self-test against a
// release service on 127.0.0.1 that signs with the certified release key, or does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "SelfTestInstallFixture.h"
#include "download/SHA256Hasher.h"
#include "platform/Base64.h"
#include "support/TestSigner.h"

namespace velmora {
namespace {

using testing::SelfTestInstallFixture;
constexpr std::int64_t kDay = 24 * 3600;

std::string readText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

CertificateEntry pinnedCertificate() {
  const nlohmann::json entry = nlohmann::json::parse(readText(VELMORA_PINNED_TRUST "/certificate.json"));
  return {decodeBase64Strict(entry["certificate"].get<std::string>()).value(), entry["rootKeyId"],
          decodeBase64Strict(entry["signature"].get<std::string>()).value()};
}

std::vector<std::string> reportLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : testing::splitLines(out)) lines.push_back(testing::withoutTimestamp(line));
  return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The package the built-in release describes for this machine, made at build time.
std::string builtInPackagePath() {
  return VELMORA_PINNED_TRUST "/Velmora-2.0.33-" + rawValue(testing::hostArch()) + ".tar.xz";
}

std::string digestOf(const std::string& bytes) {
  SHA256Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

testing::ProgramResult runPinned(const SelfTestInstallFixture& fixture, const std::vector<std::string>& arguments) {
  return testing::runProgram(VELMORA_PINNED_INSTALLER, arguments, fixture.environment());
}

// The answer says neither size nor digest: both come from the signed statement, the package is
// downloaded, checked against them and placed.
TEST(PinnedInstaller, InstallsWhatTheMakerSigned) {
  SelfTestInstallFixture fixture;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const testing::TestKey release = testing::TestKey::fromPem(VELMORA_PINNED_TRUST "/release.pem");
  const std::string arch = rawValue(testing::hostArch());
  const ReleaseStatement statement{
      2, now - 3600, now + 6 * kDay + 3600, "2.0.33",
      {{arch, static_cast<std::int64_t>(fixture.packageBytes.size()), fixture.digest}}};
  fixture.answer({std::nullopt, std::nullopt,
                  testing::signedMember(statementBytes(statement), release, {pinnedCertificate()})});

  const auto result = runPinned(fixture, SelfTestInstallFixture::arguments());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = reportLines(result.out);
  EXPECT_TRUE(holds(lines, "  expectedSize: " + std::to_string(fixture.packageBytes.size()))) << result.out;
  EXPECT_TRUE(holds(lines, "  sha256      : " + fixture.digest)) << result.out;
  EXPECT_TRUE(holds(lines, "  signed      : ok key=" + release.id() + " seq=2 expires in 6 days")) << result.out;
  EXPECT_TRUE(holds(lines, "  installed   : true")) << result.out;
}

// An answer without a signature is a host that failed: the built-in release is what remains,
// with the digest of its own signed statement.
TEST(PinnedInstaller, RefusesAnUnsignedAnswerAndFallsBackToItsSignedBuiltInRelease) {
  SelfTestInstallFixture fixture;
  const auto result = runPinned(fixture, {"--selftest"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = reportLines(result.out);
  EXPECT_TRUE(holds(lines, "  from        : 内置目录（download v2.0.33）")) << result.out;
  EXPECT_TRUE(holds(lines, "  sha256      : " + digestOf(readText(builtInPackagePath())))) << result.out;
  EXPECT_TRUE(holds(lines, "  signed      : built-in seq=1")) << result.out;
  EXPECT_TRUE(holds(lines, "  refused     : " + fixture.server.base() + " not signed (the answer has no releaseSignature)"))
      << result.out;
  // The unpinned installer built beside it takes the same answer.
  const auto unpinned = fixture.run({});
  EXPECT_EQ(unpinned.status, 0) << unpinned.out;
  EXPECT_EQ(unpinned.out.find("refused"), std::string::npos) << unpinned.out;
  EXPECT_EQ(unpinned.out.find("signed      :"), std::string::npos) << unpinned.out;
}

// No release service at all: the signed built-in release's digest vouches for the file, which is
// installed without a byte downloaded, and stays as it was.
TEST(PinnedInstaller, InstallsAPackageFileByItsSignedBuiltInReleaseWithoutAService) {
  SelfTestInstallFixture fixture;
  const std::filesystem::path package = fixture.root / "VelmoraSetup.tar.xz";
  std::filesystem::copy_file(builtInPackagePath(), package);
  const std::string bytes = readText(package.string());
  const auto modified = std::filesystem::last_write_time(package);
  auto environment = fixture.environment();
  environment["VELMORA_SERVICE_HOSTS"] = "";

  const auto result = testing::runProgram(VELMORA_PINNED_INSTALLER,
                                          SelfTestInstallFixture::arguments({"--package", package.string()}), environment);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = reportLines(result.out);
  EXPECT_TRUE(holds(lines, "  signed      : built-in seq=1")) << result.out;
  EXPECT_TRUE(holds(lines, "package       : from file " + package.string())) << result.out;
  EXPECT_TRUE(holds(lines, "  installed   : true")) << result.out;
  EXPECT_EQ(result.out.find("download      :"), std::string::npos) << result.out;
  EXPECT_TRUE(fixture.server.requests().empty());
  EXPECT_EQ(readText(package.string()), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(package), modified);
}

}  // namespace
}  // namespace velmora
