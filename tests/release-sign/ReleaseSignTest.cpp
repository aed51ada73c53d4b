// The maker's release signer as a maker runs it: the real binary in a folder of its own, its
// key files read back by the openssl command line, its packages measured by coreutils.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

const std::string kNotBefore = "2027-01-01";
const std::string kNotAfter = "2027-12-31";
const std::string kIssued = "2027-03-01T10:00:00Z";
const std::string kDuringValidity = "2027-03-05";
const std::string kAfterExpiry = "2027-03-16";  // a day past the 14 days signed

ProgramResult tool(const std::vector<std::string>& args) {
  return runProgram(VELMORA_RELEASE_SIGN_EXE, args);
}

ProgramResult openssl(const std::vector<std::string>& args) {
  return runProgram("/usr/bin/openssl", args);
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return static_cast<unsigned>(info.st_mode & 07777);
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

// What openssl finds in a private key file, and every form its secret could be printed in.
struct KeyFile {
  fs::path pem;
  std::string publicBase64;  // the raw 32 public bytes, as coreutils encodes them
  std::string keyId;         // the first 16 hex of sha256sum over those bytes
  std::vector<std::string> secretForms;
};

KeyFile readBack(const TempDir& dir, const fs::path& pem) {
  KeyFile key{pem};
  const fs::path spki = dir / "public.der";
  const fs::path pkcs8 = dir / "private.der";
  EXPECT_EQ(openssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", spki.string()}).status, 0);
  EXPECT_EQ(openssl({"pkey", "-in", pem.string(), "-outform", "DER", "-out", pkcs8.string()}).status, 0);
  const std::string publicDer = fileBytes(spki);
  const std::string privateDer = fileBytes(pkcs8);
  fs::remove(pkcs8);
  if (publicDer.size() != 44 || privateDer.size() != 48) {
    ADD_FAILURE() << "not an Ed25519 key: " << publicDer.size() << " and " << privateDer.size() << " DER bytes";
    return key;
  }
  const fs::path raw = dir / "public.raw";
  writeFile(raw, publicDer.substr(12));
  key.publicBase64 = runProgram("/usr/bin/base64", {"-w0", raw.string()}).out;
  key.keyId = sha256sum(raw).substr(0, 16);

  const std::string seed = privateDer.substr(16);
  const fs::path seedFile = dir / "seed.raw";
  writeFile(seedFile, seed);
  key.secretForms = {seed, hexOf(seed), runProgram("/usr/bin/base64", {"-w0", seedFile.string()}).out};
  fs::remove(seedFile);
  for (const std::string& line : splitLines(fileBytes(pem))) {
    if (!line.starts_with("-----")) key.secretForms.push_back(line);
  }
  return key;
}

void expectNoSecretIn(const ProgramResult& result, const KeyFile& key) {
  for (const std::string& secret : key.secretForms) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << "a secret on standard output:\n" << result.out;
    EXPECT_EQ(result.err.find(secret), std::string::npos) << "a secret on standard error:\n" << result.err;
  }
}

class ReleaseSign : public ::testing::Test {
 protected:
  ReleaseSign() {
    writePattern(dir_ / "Velmora-2.1.0-arm64.tar.xz", 5000, 1);
    writePattern(dir_ / "Velmora-2.1.0-x64.tar.xz", 7000, 2);
  }

  KeyFile keygen(const std::string& name) {
    const ProgramResult made = tool({"keygen", (dir_ / name).string()});
    EXPECT_EQ(made.status, 0) << made.err;
    KeyFile key = readBack(dir_, dir_ / name);
    EXPECT_EQ(made.out, "public " + key.publicBase64 + "\nkeyId " + key.keyId + "\n");
    expectNoSecretIn(made, key);
    return key;
  }

  // The root's certificate for `key` over the usual window, written to `name`.
  fs::path certify(const KeyFile& root, const KeyFile& key, const std::string& name) {
    const ProgramResult certified = tool({"certify", "--root", root.pem.string(), "--key", key.publicBase64,
                                          "--not-before", kNotBefore, "--not-after", kNotAfter, "--out",
                                          (dir_ / name).string()});
    EXPECT_EQ(certified.status, 0) << certified.err;
    expectNoSecretIn(certified, root);
    return dir_ / name;
  }

  // Signs 2.1.0 (seq 7, 14 days from kIssued) with both packages; the member's file.
  fs::path signRelease(const KeyFile& key, const fs::path& certificate, const std::string& name) {
    const ProgramResult signedIt =
        tool({"sign", "--key", key.pem.string(), "--certificate", certificate.string(), "--version", "2.1.0",
              "--seq", "7", "--issued", kIssued, "--days", "14", "--arm64",
              (dir_ / "Velmora-2.1.0-arm64.tar.xz").string(),
              "--x64", (dir_ / "Velmora-2.1.0-x64.tar.xz").string()});
    EXPECT_EQ(signedIt.status, 0) << signedIt.err;
    expectNoSecretIn(signedIt, key);
    writeFile(dir_ / name, signedIt.out);
    return dir_ / name;
  }

  ProgramResult verify(const fs::path& member, const KeyFile& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"verify", member.string(), "--root", root.publicBase64};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args);
  }

  TempDir dir_;
};

TEST_F(ReleaseSign, KeygenWritesAnOwnerOnlyPkcs8PemAsOpensslWritesItAndPrintsOnlyThePublicHalf) {
  // Whatever the umask lets through, the file is the owner's alone.
  const mode_t before = ::umask(0);
  const KeyFile key = keygen("release.pem");
  ::umask(before);
  EXPECT_EQ(modeOf(key.pem), 0600u);
  EXPECT_EQ(openssl({"pkey", "-in", key.pem.string(), "-noout"}).status, 0);
  const ProgramResult rewritten = openssl({"pkey", "-in", key.pem.string()});
  EXPECT_EQ(rewritten.out, fileBytes(key.pem)) << "not the PEM openssl writes";
  EXPECT_TRUE(fileBytes(key.pem).starts_with("-----BEGIN PRIVATE KEY-----\n"));

  const ProgramResult shown = tool({"public", key.pem.string()});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "public " + key.publicBase64 + "\nkeyId " + key.keyId + "\n");
  EXPECT_EQ(shown.err, "");
  expectNoSecretIn(shown, key);

  // A key others may read still works, with a warning that names it.
  fs::permissions(key.pem, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  const ProgramResult exposed = tool({"public", key.pem.string()});
  EXPECT_EQ(exposed.status, 0);
  EXPECT_EQ(exposed.out, shown.out);
  EXPECT_THAT(exposed.err, HasSubstr("warning: " + key.pem.string() + " is open to group or others (mode 0644)"));
}

TEST_F(ReleaseSign, KeygenNeverWritesOverWhatIsThere) {
  writeFile(dir_ / "taken.pem", "a key the maker still needs\n");
  fs::permissions(dir_ / "taken.pem", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(dir_ / "elsewhere.pem", dir_ / "link.pem");  // dangling: no file to open yet
  for (const std::string name : {"taken.pem", "link.pem"}) {
    const ProgramResult refused = tool({"keygen", (dir_ / name).string()});
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_THAT(refused.err, HasSubstr(name + " exists already")) << name;
    EXPECT_EQ(refused.out, "") << "a public key printed for a key that was not kept";
  }
  EXPECT_EQ(fileBytes(dir_ / "taken.pem"), "a key the maker still needs\n");
  EXPECT_EQ(modeOf(dir_ / "taken.pem"), 0640u);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.pem")) << "written through the link";
}

TEST_F(ReleaseSign, AFullChainVerifiesWithThePackagesRealSizesAndDigests) {
  const KeyFile root = keygen("root.pem");
  const KeyFile release = keygen("release.pem");
  const fs::path member = signRelease(release, certify(root, release, "release.cert.json"), "release.json");

  const ProgramResult verified = verify(member, root, {"--arch", "arm64", "--now", kDuringValidity});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  const fs::path arm64 = dir_ / "Velmora-2.1.0-arm64.tar.xz";
  const fs::path x64 = dir_ / "Velmora-2.1.0-x64.tar.xz";
  EXPECT_EQ(splitLines(verified.out),
            (std::vector<std::string>{
                "key " + release.keyId,
                "certified by " + root.keyId + " from 2027-01-01T00:00:00Z to 2027-12-31T00:00:00Z",
                "seq 7",
                "issued 2027-03-01T10:00:00Z",
                "expires 2027-03-15T10:00:00Z",
                "version 2.1.0",
                "file arm64 " + std::to_string(fs::file_size(arm64)) + " " + sha256sum(arm64),
                "file x64 " + std::to_string(fs::file_size(x64)) + " " + sha256sum(x64),
                "ok",
            }));

  // The same package may stand for both architectures (a universal build).
  const ProgramResult universal =
      tool({"sign", "--key", release.pem.string(), "--certificate", (dir_ / "release.cert.json").string(),
            "--version", "2.1.0", "--seq", "8", "--issued", kIssued, "--expires", "2027-03-02", "--arm64",
            x64.string(), "--x64", x64.string(), "--out", (dir_ / "universal.json").string()});
  ASSERT_EQ(universal.status, 0) << universal.err;
  const std::vector<std::string> lines = splitLines(verify(dir_ / "universal.json", root).out);
  EXPECT_THAT(lines, ::testing::Contains("file arm64 7000 " + sha256sum(x64)));
  EXPECT_THAT(lines, ::testing::Contains("file x64 7000 " + sha256sum(x64)));
  EXPECT_THAT(lines, ::testing::Contains("expires 2027-03-02T00:00:00Z"));
}

// A member made of the parts of two signed ones: what a thief of a release key, or a host
// that mixes answers, could hand out.
TEST_F(ReleaseSign, VerifyRefusesWhatNoPinnedRootVouchesForOrWhatHasExpired) {
  const KeyFile root = keygen("root.pem");
  const KeyFile otherRoot = keygen("other-root.pem");
  const KeyFile release = keygen("release.pem");
  const KeyFile stolen = keygen("stolen.pem");
  const fs::path good = signRelease(release, certify(root, release, "release.cert.json"), "good.json");
  const fs::path foreign = signRelease(stolen, certify(otherRoot, stolen, "stolen.cert.json"), "foreign.json");

  Json spliced = Json::parse(fileBytes(foreign));
  spliced["releaseSignature"]["certificates"] = Json::parse(fileBytes(good))["releaseSignature"]["certificates"];
  writeFile(dir_ / "uncertified.json", spliced.dump());

  struct Row {
    fs::path member;
    std::vector<std::string> extra;
    std::string says;
  };
  for (const Row& row : std::vector<Row>{
           {dir_ / "uncertified.json",
            {},
            "refused: signature not valid: the certificate from root " + root.keyId + " is for key " +
                release.keyId + ", not " + stolen.keyId},
           {foreign,
            {"--arch", "x64", "--now", kDuringValidity},
            "refused: signature not valid: no certificate names a pinned root"},
           {good,
            {"--arch", "x64", "--now", kAfterExpiry},
            "refused: expired: the statement expired at 1805104800 and the clock says 1805155200"},
       }) {
    const ProgramResult refused = verify(row.member, root, row.extra);
    EXPECT_EQ(refused.status, 1) << row.member;
    const std::vector<std::string> lines = splitLines(refused.out);
    ASSERT_FALSE(lines.empty()) << row.member << ": nothing printed";
    EXPECT_EQ(lines.back(), row.says);
    EXPECT_THAT(refused.out, ::testing::Not(HasSubstr("\nok\n")));
  }
  // Pinning the other root too makes the foreign member good: the refusal was about the root.
  const ProgramResult both =
      verify(foreign, root, {"--root", otherRoot.publicBase64, "--arch", "x64", "--now", kDuringValidity});
  EXPECT_EQ(both.status, 0) << both.out;
}

struct WindowRow {
  std::string name;
  std::string notBefore;
  std::string notAfter;
  int status;
  std::string says;  // on standard error; empty: nothing there
};

void PrintTo(const WindowRow& row, std::ostream* os) { *os << row.name; }

class CertifyWindow : public ReleaseSign, public ::testing::WithParamInterface<WindowRow> {};

TEST_P(CertifyWindow, IsCheckedAsTheInstallerReadsItBeforeAnythingIsWritten) {
  const KeyFile root = keygen("root.pem");
  const KeyFile release = keygen("release.pem");
  const WindowRow& row = GetParam();
  const fs::path out = dir_ / "cert.json";
  const ProgramResult result = tool({"certify", "--root", root.pem.string(), "--key", release.pem.string(),
                                     "--not-before", row.notBefore, "--not-after", row.notAfter, "--out",
                                     out.string()});
  EXPECT_EQ(result.status, row.status) << result.err;
  if (row.says.empty()) {
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::exists(out));
  } else {
    EXPECT_THAT(result.err, HasSubstr(row.says));
    EXPECT_FALSE(fs::exists(out)) << "a certificate written all the same";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CertifyWindow,
    ::testing::Values(
        WindowRow{"FourHundredDays", "2027-01-01", "2028-02-05", 0, ""},
        WindowRow{"FourHundredDaysAndASecond", "1798761600", "1833321601", 1,
                  "refused: certificate: not-before and not-after are more than 400 days apart"},
        WindowRow{"FourHundredAndOneDays", "2027-01-01", "2028-02-06", 1, "more than 400 days apart"},
        WindowRow{"EndsAsItBegins", "2027-01-01T00:00:00Z", "2027-01-01", 1, "refused: certificate: "},
        WindowRow{"NoSuchDate", "2027-02-29", "2027-12-31", 2, "--not-before 2027-02-29: no such date or time"}),
    [](const ::testing::TestParamInfo<WindowRow>& info) { return info.param.name; });

TEST_F(ReleaseSign, SignRefusesACertificateForAnotherKeyOrAWindowWithoutIssued) {
  const KeyFile root = keygen("root.pem");
  const KeyFile release = keygen("release.pem");
  const KeyFile other = keygen("other.pem");
  const fs::path forOther = certify(root, other, "other.cert.json");
  const fs::path forRelease = certify(root, release, "release.cert.json");
  struct Row {
    std::vector<std::string> certificates;
    std::string issued;
    std::string says;
  };
  for (const Row& row : std::vector<Row>{
           {{forRelease.string(), forOther.string()},
            kIssued,
            "refused: " + forOther.string() + " certifies key " + other.keyId + ", not the release key " +
                release.keyId},
           {{forRelease.string()},
            "2026-12-31T23:59:59Z",
            "refused: issued 2026-12-31T23:59:59Z lies outside " + forRelease.string() +
                "'s window (from 2027-01-01T00:00:00Z to 2027-12-31T00:00:00Z)"},
       }) {
    std::vector<std::string> args{"sign", "--key", release.pem.string(), "--version", "2.1.0", "--seq", "7",
                                  "--issued", row.issued, "--days", "3", "--x64",
                                  (dir_ / "Velmora-2.1.0-x64.tar.xz").string(), "--out",
                                  (dir_ / "member.json").string()};
    for (const std::string& certificate : row.certificates) args.insert(args.end(), {"--certificate", certificate});
    const ProgramResult refused = tool(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr(row.says));
    EXPECT_FALSE(fs::exists(dir_ / "member.json")) << "signed all the same";
  }
}

// The signed member handed out by the development release service, read back as an installer
// reads the whole answer: a changed statement or a digest other than the signed one is refused.
TEST_F(ReleaseSign, TheServicesAnswerVerifiesUntilItsStatementOrDigestIsChanged) {
  const KeyFile root = keygen("root.pem");
  const KeyFile release = keygen("release.pem");
  const fs::path member = signRelease(release, certify(root, release, "release.cert.json"), "release.json");
  TempDir packages;
  fs::copy_file(dir_ / "Velmora-2.1.0-x64.tar.xz", packages / "Velmora-2.1.0-x64.tar.xz");

  struct Row {
    std::string fault;
    std::string says;
  };
  for (const Row& row : std::vector<Row>{
           {"", "ok"},
           {"service,signature=alter",
            "refused: signature not valid: the statement's signature does not verify under key " + release.keyId},
           {"service,digest=wrong", "refused: contradicts the answer: the answer's digest is not the signed " +
                                        sha256sum(packages / "Velmora-2.1.0-x64.tar.xz")},
           {"service,signature=strip", "refused: not signed: "},
       }) {
    std::vector<std::string> args{"--signature", member.string()};
    if (!row.fault.empty()) args.insert(args.end(), {"--fault", row.fault});
    ServiceUnderTest service(packages.path(), args);
    const RawReply reply = exchange(service.servicePort(),
                                    {"GET", "/device/v1/releases/latest?platform=macos&arch=x64&currentVersion=2.0"});
    ASSERT_EQ(reply.status, 200) << row.fault;
    writeFile(dir_ / "answer.json", reply.body);
    const ProgramResult verified = verify(dir_ / "answer.json", root, {"--arch", "x64", "--now", kDuringValidity});
    const std::vector<std::string> lines = splitLines(verified.out);
    ASSERT_FALSE(lines.empty()) << row.fault << ": nothing printed";
    EXPECT_THAT(lines.back(), ::testing::StartsWith(row.says)) << row.fault;
    EXPECT_EQ(verified.status, row.says == "ok" ? 0 : 1) << row.fault;
  }
}

struct CallRow {
  std::string name;
  std::vector<std::string> args;
  std::string says;
};

void PrintTo(const CallRow& row, std::ostream* os) { *os << row.name; }

class WrongCall : public ::testing::TestWithParam<CallRow> {};

TEST_P(WrongCall, EndsWithStatusTwoAndTheUsage) {
  TempDir dir;
  writeFile(dir / "package", "bytes");
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (arg == "{package}") arg = (dir / "package").string();
    args.push_back(arg);
  }
  const ProgramResult result = tool(args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_THAT(result.err, HasSubstr("velmora-release-sign: " + GetParam().says));
  EXPECT_THAT(result.err, HasSubstr("usage: velmora-release-sign COMMAND"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            std::vector<fs::path>{dir / "package"}) << "left a file behind";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WrongCall,
    ::testing::Values(
        CallRow{"NoCommand", {}, "name a command"},
        CallRow{"UnknownCommand", {"sing"}, "unknown command sing"},
        CallRow{"KeygenWithoutFile", {"keygen"}, "name the private key file to create"},
        CallRow{"UnknownOption", {"certify", "--root", "r.pem", "--days", "3"}, "unknown option --days"},
        CallRow{"OptionTwice", {"verify", "m.json", "--arch", "x64", "--arch", "arm64"}, "--arch is given twice"},
        CallRow{"NoPackage",
                {"sign", "--key", "k.pem", "--certificate", "c.json", "--version", "1.0", "--seq", "1", "--days", "3"},
                "give --arm64 FILE, --x64 FILE or both"},
        CallRow{"DaysAndExpires",
                {"sign", "--key", "k.pem", "--certificate", "c.json", "--version", "1.0", "--seq", "1", "--days", "3",
                 "--expires", "2027-01-05", "--x64", "{package}"},
                "give --days or --expires (one of them)"},
        CallRow{"SeqZero",
                {"sign", "--key", "k.pem", "--certificate", "c.json", "--version", "1.0", "--seq", "0", "--days", "3",
                 "--x64", "{package}"},
                "--seq 0: not between 1 and 9007199254740991"},
        CallRow{"RootNotAKey", {"verify", "m.json", "--root", "k.pem"}, "--root k.pem: not the base64 of a 32-byte"},
        CallRow{"TimeNotATime", {"verify", "m.json", "--root", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                 "--now", "tomorrow"}, "--now tomorrow: not unix seconds"}),
    [](const ::testing::TestParamInfo<CallRow>& info) { return info.param.name; });

TEST(ReleaseSignHelp, NamesEveryCommandAndOption) {
  const ProgramResult help = tool({"sign", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"keygen PRIVATE.pem", "public PRIVATE.pem", "certify --root ROOT.pem", "--not-before TIME",
                           "--not-after TIME", "sign --key RELEASE.pem", "--certificate CERT.json", "--version V",
                           "--seq N", "--issued TIME", "--days D", "--expires TIME", "--arm64 FILE", "--x64 FILE",
                           "--out FILE", "verify FILE --root BASE64", "--arch arm64|x64", "--now TIME",
                           "YYYY-MM-DDTHH:MM:SSZ", "Status: 0"}) {
    EXPECT_THAT(help.out, HasSubstr(word));
  }
}

}  // namespace
}  // namespace velmora::testing
