#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "catalog/Catalog.h"
#include "catalog/ReleaseTrust.h"
#include "catalog/SignatureRefusal.h"
#include "platform/Base64.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/TestSigner.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;
using testing::TestKey;

constexpr const char* kServicePath = "/device/v1/releases/latest";
constexpr std::int64_t kDay = 24 * 3600;
const std::int64_t kNow =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

std::string digestOf(char c) { return std::string(64, c); }

// The maker's keys, the installer's trust in them and one signed answer, each part of which a
// case may change before it is served.
struct Scene {
  TestKey rootA, rootB, unpinnedRoot, release, stranger;
  ReleaseTrust trust;

  ReleaseStatement statement{7, kNow - 3600, kNow + 10 * kDay, "3.1.0",
                             {{"arm64", 1000, digestOf('a')}, {"x64", 2000, digestOf('b')}}};
  std::optional<std::string> statementText;  // bytes to sign instead of the statement's own
  const TestKey* signer = &release;
  std::vector<CertificateEntry> certificates;
  // Last changes to the member's JSON, after it was signed.
  std::function<void(nlohmann::json&)> changeMember;
  bool stripMember = false;

  std::string version = "3.1.0";
  std::int64_t size = 1000;
  std::optional<std::string> digest = digestOf('a');
  std::int64_t now = kNow;

  Scene() {
    certificates = {testing::certify(rootA, release, kNow - 30 * kDay, kNow + 300 * kDay)};
    const ReleaseStatement builtIn{5, kNow - 90 * kDay, kNow - 80 * kDay, "2.0.33",
                                   {{"arm64", 85141496, digestOf('c')}, {"x64", 94425560, digestOf('d')}}};
    const std::string builtInMember = testing::signedMember(
        statementBytes(builtIn), release, {testing::certify(rootA, release, kNow - 100 * kDay, kNow + 200 * kDay)});
    trust = ReleaseTrust::pinnedTo({rootA.publicKey(), rootB.publicKey()}, builtInMember);
  }

  std::string bytes() const { return statementText.value_or(statementBytes(statement)); }

  std::string answer() const {
    nlohmann::json result = {{"latestVersion", version},
                             {"downloadUrl", "https://github.com/o/v/V.tar.xz"},
                             {"fileSize", size}};
    if (digest) result["fileSha256"] = *digest;
    nlohmann::json body = {{"succeed", true}, {"result", result}};
    if (!stripMember) {
      nlohmann::json member = nlohmann::json::parse(testing::signedMember(bytes(), *signer, certificates));
      if (changeMember) changeMember(member);
      body["releaseSignature"] = member;
    }
    return body.dump();
  }
};

void serve(LocalHttpServer& server, const std::string& body) {
  server.route(kServicePath, {.status = 200, .body = body, .contentType = "application/json"});
}

std::string reencoded(const std::string& text, const std::function<void(std::string&)>& change) {
  std::string bytes = decodeBase64Strict(text).value();
  change(bytes);
  return encodeBase64(bytes);
}

struct Case {
  const char* name;
  std::function<void(Scene&)> change;
  std::optional<RefusalReason> refused;  // nothing: the answer is taken
  const char* detail = "";               // words the refusal's detail holds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SignedAnswer : public ::testing::TestWithParam<Case> {};

// Every case is one answer from one host on loopback: taken with the statement's word on
// version, size and digest, or refused for its reason, and then the built-in release is used.
TEST_P(SignedAnswer, IsTakenOnlyWhenEveryLayerHolds) {
  Scene scene;
  GetParam().change(scene);
  LocalHttpServer server;
  serve(server, scene.answer());

  const ResolvedPackage package = Catalog::resolve(HostArch::arm64, {server.base()}, scene.trust, scene.now);

  if (!GetParam().refused) {
    EXPECT_TRUE(package.refusedHosts.empty()) << package.refusedHosts.front().detail;
    const StatementFile& file = *scene.statement.fileFor("arm64");
    EXPECT_EQ(package.version, scene.statement.version);
    EXPECT_EQ(package.expectedSize, file.size);
    EXPECT_EQ(package.sha256, file.sha256);
    EXPECT_EQ(package.signedRelease,
              (SignedRelease{false, scene.release.id(), scene.statement.seq, scene.statement.expires}));
    return;
  }
  ASSERT_EQ(package.refusedHosts.size(), 1u);
  EXPECT_EQ(package.refusedHosts[0].host, server.base());
  EXPECT_EQ(package.refusedHosts[0].reason, *GetParam().refused)
      << reasonText(package.refusedHosts[0].reason) << ": " << package.refusedHosts[0].detail;
  EXPECT_NE(package.refusedHosts[0].detail.find(GetParam().detail), std::string::npos) << package.refusedHosts[0].detail;
  // The last fallback, with the built-in statement's digest.
  EXPECT_EQ(package.version, "2.0.33");
  EXPECT_EQ(package.sha256, digestOf('c'));
  EXPECT_EQ(package.expectedSize, 85141496);
  EXPECT_EQ(package.signedRelease, (SignedRelease{true, scene.release.id(), 5, kNow - 80 * kDay}));
}

using R = RefusalReason;
const Case kCases[] = {
    {"AGoodAnswer", [](Scene&) {}, std::nullopt},
    {"ACertificateFromTheSecondRoot",
     [](Scene& s) { s.certificates = {testing::certify(s.rootB, s.release, kNow - kDay, kNow + 100 * kDay)}; },
     std::nullopt},
    {"ACertificateOfAnUnpinnedRootBeforeAPinnedOne",
     [](Scene& s) {
       s.certificates.insert(s.certificates.begin(),
                             testing::certify(s.unpinnedRoot, s.release, kNow - kDay, kNow + kDay));
     },
     std::nullopt},
    {"TheMemberStripped", [](Scene& s) { s.stripMember = true; }, R::notSigned, "no releaseSignature"},
    {"TheMemberNull",
     [](Scene& s) { s.changeMember = [](nlohmann::json& member) { member = nullptr; }; }, R::notSigned, "no releaseSignature"},
    {"OneByteOfTheStatementChanged",
     [](Scene& s) {
       s.changeMember = [](nlohmann::json& member) {
         member["statement"] = reencoded(member["statement"], [](std::string& bytes) { bytes[60] ^= 0x01; });
       };
     },
     R::signatureNotValid, "statement's signature does not verify"},
    {"AStatementSignedByAnUncertifiedKey", [](Scene& s) { s.signer = &s.stranger; }, R::signatureNotValid, "is for key"},
    {"AStatementSignedByAnUncertifiedKeyUnderTheCertifiedKeysId",
     [](Scene& s) {
       const std::string id = s.release.id();
       s.signer = &s.stranger;
       s.changeMember = [id](nlohmann::json& member) { member["keyId"] = id; };
     },
     R::signatureNotValid, "statement's signature does not verify"},
    {"ACertificateFromAnUnpinnedRoot",
     [](Scene& s) { s.certificates = {testing::certify(s.unpinnedRoot, s.release, kNow - kDay, kNow + kDay)}; },
     R::signatureNotValid, "no certificate names a pinned root"},
    {"ACertificateFromAnUnpinnedRootNamingAPinnedRootsId",
     [](Scene& s) {
       CertificateEntry entry = testing::certify(s.unpinnedRoot, s.release, kNow - kDay, kNow + kDay);
       entry.rootKeyId = s.rootA.id();
       s.certificates = {entry};
     },
     R::signatureNotValid, "certificate's signature does not verify"},
    {"Expired", [](Scene& s) { s.now = s.statement.expires + kClockAllowanceSeconds + 1; }, R::expired, "expired at"},
    {"ExpiredWithinTheClocksAllowance", [](Scene& s) { s.now = s.statement.expires + kClockAllowanceSeconds; },
     std::nullopt},
    {"AClockBehindTheIssueTime", [](Scene& s) { s.now = s.statement.issued - 200 * kDay; }, std::nullopt},
    {"SeqBelowTheFloor", [](Scene& s) { s.statement.seq = 4; }, R::olderThanInstaller, "below this installer's 5"},
    {"SeqAtTheFloor", [](Scene& s) { s.statement.seq = 5; }, std::nullopt},
    {"ValidityOver31Days",
     [](Scene& s) { s.statement.expires = s.statement.issued + 31 * kDay + 1; }, R::signatureNotValid, "more than 31 days"},
    {"NoLineForTheHostsArchitecture", [](Scene& s) { s.statement.files.erase(s.statement.files.begin()); },
     R::notSigned, "no file line for arm64"},
    {"TheAnswersDigestContradictingTheStatement", [](Scene& s) { s.digest = digestOf('e'); }, R::contradictsAnswer, "digest"},
    {"TheAnswersDigestInUpperCase", [](Scene& s) { s.digest = digestOf('A'); }, std::nullopt},
    {"NoDigestInTheAnswer", [](Scene& s) { s.digest.reset(); }, std::nullopt},
    {"TheAnswersSizeContradictingTheStatement", [](Scene& s) { s.size = 1001; }, R::contradictsAnswer, "size 1001"},
    {"TheAnswersVersionContradictingTheStatement", [](Scene& s) { s.version = "3.1.1"; }, R::contradictsAnswer, "version"},
    {"Base64WithWhiteSpace",
     [](Scene& s) {
       s.changeMember = [](nlohmann::json& member) {
         std::string text = member["statement"];
         member["statement"] = text.substr(0, 76) + "\n" + text.substr(76);
       };
     },
     R::signatureNotValid, "statement is not strict base64"},
    {"Base64WithoutPadding",
     [](Scene& s) {
       s.changeMember = [](nlohmann::json& member) {
         std::string text = member["signature"];
         member["signature"] = text.substr(0, text.find('='));
       };
     },
     R::signatureNotValid, "signature is not strict base64"},
    {"AMalleatedSignature",
     [](Scene& s) {
       s.changeMember = [](nlohmann::json& member) {
         const std::string signature = decodeBase64Strict(member["signature"].get<std::string>()).value();
         member["signature"] = encodeBase64(testing::malleated(signature));
       };
     },
     R::signatureNotValid, "statement's signature does not verify"},
    {"IssuedBeforeTheCertificatesWindow",
     [](Scene& s) {
       s.certificates = {testing::certify(s.rootA, s.release, s.statement.issued + 1, kNow + 100 * kDay)};
     },
     R::signatureNotValid, "outside"},
    {"IssuedAfterTheCertificatesWindow",
     [](Scene& s) {
       s.certificates = {testing::certify(s.rootA, s.release, kNow - 100 * kDay, s.statement.issued - 1)};
     },
     R::signatureNotValid, "outside"},
    {"CrLfLines",
     [](Scene& s) {
       std::string text;
       for (const char c : statementBytes(s.statement)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
       s.statementText = text;
     },
     R::signatureNotValid, "CR"},
    {"ARootSigningTheStatementItself", [](Scene& s) { s.signer = &s.rootA; }, R::signatureNotValid, "is for key"},
    {"ARootCertifyingItselfAsAReleaseKey",
     [](Scene& s) {
       s.signer = &s.rootA;
       s.certificates = {testing::certify(s.rootA, s.rootA, kNow - kDay, kNow + kDay)};
     },
     R::signatureNotValid, "certifies a pinned root"},
    {"FiveCertificates",
     [](Scene& s) { s.certificates.resize(5, s.certificates.front()); }, R::signatureNotValid, "1 to 4"},
    {"AnUnknownNameInTheMember",
     [](Scene& s) { s.changeMember = [](nlohmann::json& member) { member["note"] = "x"; }; }, R::signatureNotValid, "unknown name"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SignedAnswer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A 300 kB statement is refused by its size alone, before a byte of it is decoded or any
// signature is looked at.
TEST(SignedAnswerBounds, AnOversizedStatementIsRefusedByItsSizeAlone) {
  Scene scene;
  scene.statementText = statementBytes(scene.statement) + std::string(300 * 1000, 'x');
  LocalHttpServer server;
  serve(server, scene.answer());
  const ResolvedPackage package = Catalog::resolve(HostArch::arm64, {server.base()}, scene.trust, kNow);
  ASSERT_EQ(package.refusedHosts.size(), 1u);
  EXPECT_EQ(package.refusedHosts[0].reason, RefusalReason::signatureNotValid);
  EXPECT_NE(package.refusedHosts[0].detail.find("more than 16384"), std::string::npos) << package.refusedHosts[0].detail;
}

// A badly signed first host is a failed host: the second host's package is the one used, and
// the refusal is named in the trace.
TEST(SignedAnswerHosts, ABadlySignedFirstHostGivesWayToAGoodSecond) {
  Scene bad, good;
  bad.signer = &bad.stranger;
  good.statement.version = good.version = "3.2.0";
  testing::TempDir dir;
  const testing::ScopedEnvironment log("VELMORA_LOG", (dir / "trace.log").string());
  LocalHttpServer first, second;
  serve(first, bad.answer());
  // The second answer is signed with the trust of the first scene's maker.
  good.rootA = bad.rootA;
  good.release = bad.release;
  good.certificates = bad.certificates;
  serve(second, good.answer());

  const ResolvedPackage package = Catalog::resolve(HostArch::arm64, {first.base(), second.base()}, bad.trust, kNow);

  EXPECT_EQ(package.version, "3.2.0");
  EXPECT_EQ(package.resolvedFrom, "服务端 " + second.base() + kServicePath);
  ASSERT_TRUE(package.signedRelease);
  EXPECT_FALSE(package.signedRelease->builtIn);
  ASSERT_EQ(package.refusedHosts.size(), 1u);
  EXPECT_EQ(package.refusedHosts[0].host, first.base());
  EXPECT_EQ(package.refusedHosts[0].reason, RefusalReason::signatureNotValid);
  std::ifstream trace(dir / "trace.log");
  std::stringstream text;
  text << trace.rdbuf();
  EXPECT_NE(text.str().find("catalog: refused " + first.base() + ": signature not valid: "), std::string::npos)
      << text.str();
}

// An unpinned build does not look at the member at all: garbage there changes nothing.
TEST(SignedAnswerUnpinned, AGarbageMemberIsIgnored) {
  for (const char* member : {R"("garbage")", "42", R"({"statement": "%%%"})", "null"}) {
    LocalHttpServer server;
    serve(server, std::string(R"({"succeed": true, "releaseSignature": )") + member +
                      R"(, "result": {"latestVersion": "3.0.0", "downloadUrl": "https://github.com/o/v/V.tar.xz",
                          "fileSize": 10}})");
    const ResolvedPackage package =
        Catalog::resolve(HostArch::x64, {server.base()}, ReleaseTrust::unpinned(), kNow);
    EXPECT_EQ(package.version, "3.0.0") << member;
    EXPECT_EQ(package.expectedSize, 10) << member;
    EXPECT_FALSE(package.signedRelease) << member;
    EXPECT_TRUE(package.refusedHosts.empty()) << member;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The built-in release is the floor and the last fallback: it must verify under the roots
// (however long ago it expired) and describe both architectures.
TEST(SignedBuiltInRelease, IsPinnedOnlyWhenItVerifiesAndListsBothArchitectures) {
  TestKey root, release, other;
  const auto certificate = testing::certify(root, release, kNow - 100 * kDay, kNow + 100 * kDay);
  const ReleaseStatement longExpired{3, kNow - 90 * kDay, kNow - 80 * kDay, "2.0.40",
                                     {{"arm64", 1, digestOf('1')}, {"x64", 2, digestOf('2')}}};
  const ReleaseTrust trust =
      ReleaseTrust::pinnedTo({root.publicKey()}, testing::signedMember(statementBytes(longExpired), release, {certificate}));
  const ResolvedPackage builtIn = Catalog::bakedPackage(HostArch::x64, trust);
  EXPECT_EQ(builtIn.version, "2.0.40");
  EXPECT_EQ(builtIn.expectedSize, 2);
  EXPECT_EQ(builtIn.sha256, digestOf('2'));
  EXPECT_EQ(builtIn.mirrors, Catalog::bakedMirrors("2.0.40", HostArch::x64));
  EXPECT_EQ(builtIn.mirrors.front().url.text,
            "https://gitee.com/orvanta/velmora/releases/download/v2.0.40/Velmora-2.0.40-x64.tar.xz");

  ReleaseStatement armOnly = longExpired;
  armOnly.files.pop_back();
  EXPECT_THROW(ReleaseTrust::pinnedTo({root.publicKey()},
                                      testing::signedMember(statementBytes(armOnly), release, {certificate})),
               std::invalid_argument);
  EXPECT_THROW(ReleaseTrust::pinnedTo({other.publicKey()},
                                      testing::signedMember(statementBytes(longExpired), release, {certificate})),
               std::invalid_argument);
  EXPECT_THROW(ReleaseTrust::pinnedTo({}, testing::signedMember(statementBytes(longExpired), release, {certificate})),
               std::invalid_argument);
}

}  // namespace
}  // namespace velmora
