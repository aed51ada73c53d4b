/*
 * Carries out the subcommands of a release signing tool: making a key, showing its public half,
 * certifying a release key with a root, signing a statement about package files, and verifying the
 * result. They form a chain: the entry certify writes is an input of sign, and the member sign
 * writes is what verify reads. Both certify and sign settle their options before opening a key,
 * then parse and verify their own result before writing it. UsageError and Failure pass to the
 * caller, while verify turns a SignatureRefusal into a printed line and status 1.
 */
#include "Commands.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "CertificateFile.h"
#include "CommandLine.h"
#include "Failure.h"
#include "Output.h"
#include "SigningKey.h"
#include "TimeText.h"
#include "catalog/ReleaseSignature.h"
#include "catalog/ReleaseStatement.h"
#include "catalog/ReleaseTrust.h"
#include "catalog/SignatureRefusal.h"
#include "platform/Base64.h"
#include "platform/Ed25519.h"

namespace velmora::releasesign {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// In seconds, the unit in which statement times are added and compared.
constexpr std::int64_t kDay = 24 * 3600;

void printKey(const Ed25519Key& key) {
  std::printf("public %s\nkeyId %s\n", base64Of(key).c_str(), keyIdOf(key).c_str());
}

// No --out gives nullopt, which writeOutput takes as standard output. An empty name is refused
// here so that it cannot pass for either case.
std::optional<fs::path> outputOf(const CommandLine& line) {
  const std::optional<std::string> out = line.value("--out");
  if (out && out->empty()) throw UsageError("--out needs a file name");
  return out ? std::optional<fs::path>(*out) : std::nullopt;
}

// A public key as base64, or the public half of a private key file.
Ed25519Key keyOf(const std::string& text) {
  // Base64 is tried first, so a file is opened only when the text does not decode to a key. A
  // mistyped key therefore tends to be reported as a file that cannot be opened.
  if (const std::optional<Ed25519Key> key = ed25519KeyFromBase64(text)) return *key;
  return SigningKey::read(text).publicKey();
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string window(const KeyCertificate& certificate) {
  return "from " + timeText(certificate.notBefore) + " to " + timeText(certificate.notAfter);
}

}  // namespace

int keygen(const std::vector<std::string>& args) {
  // With no options allowed, an argument that starts with "--" is refused rather than taken as the
  // file name.
  const CommandLine line(args, {});
  const fs::path file = line.onlyPlain("the private key file to create");
  const SigningKey key = SigningKey::generate();
  // Stored before printing, so a public key is shown only once its private half is in the file.
  key.writeNew(file);
  printKey(key.publicKey());
  return 0;
}

int showPublic(const std::vector<std::string>& args) {
  const CommandLine line(args, {});
  printKey(SigningKey::read(line.onlyPlain("the private key file")).publicKey());
  return 0;
}

int certify(const std::vector<std::string>& args) {
  const CommandLine line(args, {"--root", "--key", "--not-before", "--not-after", "--out"});
  if (!line.plain().empty()) throw UsageError("certify takes no " + line.plain().front());
  const std::string& rootFile = line.required("--root");
  const std::string& keyText = line.required("--key");
  // The key is left blank and filled in after the options are checked, so a bad time is reported
  // before any key file is opened.
  const KeyCertificate wanted{{}, parseTime(line.required("--not-before"), "--not-before"),
                              parseTime(line.required("--not-after"), "--not-after")};
  const std::optional<fs::path> out = outputOf(line);

  const SigningKey root = SigningKey::read(rootFile);
  KeyCertificate certificate = wanted;
  certificate.key = keyOf(keyText);
  const Ed25519Key rootKey = root.publicKey();
  // Keeps the two roles apart: a root that certified itself could also sign releases.
  if (certificate.key == rootKey) {
    throw Failure("the key is the root itself: a root signs certificates only, so certify a release key");
  }
  const std::string bytes = certificateBytes(certificate);
  try {
    // The bytes are parsed back before the root signs them, so the reader's own rules apply to
    // what gets signed. The Failure thrown here is not a SignatureRefusal and passes the handler
    // below untouched.
    if (parseKeyCertificate(bytes) != certificate) throw Failure("the certificate does not read back as written");
  } catch (const SignatureRefusal& refusal) {
    throw Failure(std::string("refused: ") + refusal.what());
  }
  const CertificateEntry entry{bytes, keyIdOf(rootKey), root.sign(bytes)};
  // The fresh signature is checked with the public half, so an entry that does not verify is never
  // written.
  if (!ed25519Verify(rootKey, entry.certificate, entry.signature)) {
    throw Failure("the root's signature does not verify");
  }
  writeOutput(out, certificateEntryJson(entry));
  // Without --out, standard output carries the JSON alone and can be piped into a file; the
  // summary would spoil it.
  if (out) {
    std::printf("wrote %s: key %s certified by root %s %s\n", out->c_str(), keyIdOf(certificate.key).c_str(),
                entry.rootKeyId.c_str(), window(certificate).c_str());
  }
  return 0;
}

int sign(const std::vector<std::string>& args) {
  const CommandLine line(args,
                         {"--key", "--certificate", "--version", "--seq", "--issued", "--days", "--expires",
                          "--arm64", "--x64", "--out"},
                         {"--certificate"});
  if (!line.plain().empty()) throw UsageError("sign takes no " + line.plain().front());
  const std::string& keyFile = line.required("--key");
  const std::vector<std::string> certificateFiles = line.values("--certificate");
  // The option parser lets --certificate repeat but knows no counts, so both ends of the range are
  // checked here.
  if (certificateFiles.empty()) throw UsageError("--certificate is required (one to four)");
  if (certificateFiles.size() > kMaxCertificateEntries) {
    throw UsageError("at most " + std::to_string(kMaxCertificateEntries) + " --certificate");
  }
  ReleaseStatement statement;
  statement.version = line.required("--version");
  statement.seq = wholeNumber(line.required("--seq"), "--seq", 1, kMaxSeq);
  const std::optional<std::string> issued = line.value("--issued");
  statement.issued = issued ? parseTime(*issued, "--issued") : now();
  const std::optional<std::string> days = line.value("--days");
  const std::optional<std::string> expires = line.value("--expires");
  // The two flags are equal when both options are given and also when neither is, so this one test
  // refuses both cases.
  if (days.has_value() == expires.has_value()) throw UsageError("give --days or --expires (one of them)");
  // With --days 7 the statement expires 7 * 86400 = 604800 seconds after issued, which need not be
  // the present time when --issued is given.
  statement.expires = days ? statement.issued + static_cast<std::int64_t>(wholeNumber(*days, "--days", 1, 31)) * kDay
                           : parseTime(*expires, "--expires");
  const std::optional<std::string> arm64 = line.value("--arm64");
  const std::optional<std::string> x64 = line.value("--x64");
  if (!arm64 && !x64) throw UsageError("give --arm64 FILE, --x64 FILE or both");
  const std::optional<fs::path> out = outputOf(line);

  const SigningKey key = SigningKey::read(keyFile);
  const Ed25519Key publicKey = key.publicKey();
  const std::string keyId = keyIdOf(publicKey);

  SignedMember member;
  // Each certificate must be for the key that signs, and its window must cover the issued time.
  // One that fails stops the command; it is not skipped.
  for (const std::string& file : certificateFiles) {
    const CertificateFile read = readCertificateFile(file);
    if (read.certificate.key != publicKey) {
      throw Failure("refused: " + file + " certifies key " + keyIdOf(read.certificate.key) + ", not the release key " +
                    keyId);
    }
    // Both ends belong to the window: an issued time equal to notBefore or notAfter is accepted.
    if (statement.issued < read.certificate.notBefore || statement.issued > read.certificate.notAfter) {
      throw Failure("refused: issued " + timeText(statement.issued) + " lies outside " + file + "'s window (" +
                    window(read.certificate) + ")");
    }
    // The entry goes in as read, not encoded anew, so the root's signature still covers the same
    // certificate bytes.
    member.certificates.push_back(read.entry);
  }

  // The packages' own bytes say what is signed.
  for (const auto& [arch, file] : {std::pair{"arm64", arm64}, std::pair{"x64", x64}}) {
    // The loop order is fixed, so arm64 comes before x64 in the statement however the options were
    // ordered.
    if (!file) continue;
    // Size and digest are those of the file as it is now; a package rebuilt later needs a new
    // statement.
    const FileFacts facts = factsOf(*file);
    statement.files.push_back({arch, facts.size, facts.sha256});
  }
  member.statement = statementBytes(statement);
  try {
    // As in certify, the bytes are read back and compared before they are signed, so a version or
    // time the parser refuses stops here.
    if (parseReleaseStatement(member.statement) != statement) {
      throw Failure("the statement does not read back as written");
    }
  } catch (const SignatureRefusal& refusal) {
    throw Failure(std::string("refused: ") + refusal.what());
  }
  member.keyId = keyId;
  member.signature = key.sign(member.statement);
  if (!ed25519Verify(publicKey, member.statement, member.signature)) {
    throw Failure("the statement's signature does not verify");
  }
  const std::string memberJson = encodeSignedMember(member);
  try {
    // The decoded value is dropped; the call is made for the refusal it throws if the encoded
    // member breaks the format.
    decodeSignedMember(memberJson);
  } catch (const SignatureRefusal& refusal) {
    throw Failure(std::string("refused: ") + refusal.what());
  }
  // The member is parsed again so that it nests as an object, not as a quoted string. Indenting is
  // harmless to the signature, because the signed bytes sit inside base64 text.
  writeOutput(out, Json{{kReleaseSignatureMember, Json::parse(memberJson)}}.dump(2) + "\n");
  if (out) {
    std::printf("wrote %s: version %s seq %llu signed by key %s, expires %s\n", out->c_str(),
                statement.version.c_str(), static_cast<unsigned long long>(statement.seq), keyId.c_str(),
                timeText(statement.expires).c_str());
  }
  return 0;
}

int verify(const std::vector<std::string>& args) {
  const CommandLine line(args, {"--root", "--arch", "--now"}, {"--root"});
  const fs::path file = line.onlyPlain("the file to verify");
  std::vector<Ed25519Key> roots;
  for (const std::string& text : line.values("--root")) {
    // Only base64 is taken here, unlike certify's --key, which may also name a private key file.
    const std::optional<Ed25519Key> root = ed25519KeyFromBase64(text);
    if (!root) throw UsageError("--root " + text + ": not the base64 of a 32-byte public key");
    roots.push_back(*root);
  }
  if (roots.empty()) throw UsageError("--root is required");
  const std::optional<std::string> arch = line.value("--arch");
  if (arch && *arch != "arm64" && *arch != "x64") throw UsageError("--arch is arm64 or x64");
  const std::optional<std::string> nowText = line.value("--now");
  // This time is used only by the --arch check further down.
  const std::int64_t at = nowText ? parseTime(*nowText, "--now") : now();

  // Read outside the try block, so an unreadable file is a Failure and not a printed refusal.
  const std::string document = readWhole(file);
  try {
    const std::optional<std::string> memberJson = releaseSignatureMemberOf(document);
    if (!memberJson) {
      throw SignatureRefusal(RefusalReason::notSigned,
                             file.string() + " has no \"" + kReleaseSignatureMember + "\" member");
    }
    // The key, window and statement printed below come from this result, not from the document's
    // other fields.
    const VerifiedRelease release = verifySignedMember(*memberJson, roots);
    // The root whose signature carried the certificate that was taken.
    std::string rootId;
    // The result does not say which root vouched for it, so the entry is looked up again: it must
    // hold the accepted certificate's exact bytes, name the root's id and verify under that root.
    // The first match wins, and the cheap comparisons run before the signature check.
    for (const CertificateEntry& entry : decodeSignedMember(*memberJson).certificates) {
      for (const Ed25519Key& root : roots) {
        if (rootId.empty() && keyIdOf(root) == entry.rootKeyId &&
            entry.certificate == certificateBytes(release.certificate) &&
            ed25519Verify(root, entry.certificate, entry.signature)) {
          rootId = entry.rootKeyId;
        }
      }
    }
    const ReleaseStatement& statement = release.statement;
    std::printf("key %s\ncertified by %s %s\nseq %llu\nissued %s\nexpires %s\nversion %s\n", release.keyId.c_str(),
                rootId.c_str(), window(release.certificate).c_str(), static_cast<unsigned long long>(statement.seq),
                timeText(statement.issued).c_str(), timeText(statement.expires).c_str(),
                statement.version.c_str());
    for (const StatementFile& fileLine : statement.files) {
      std::printf("file %s %lld %s\n", fileLine.arch.c_str(), static_cast<long long>(fileLine.size),
                  fileLine.sha256.c_str());
    }
    if (arch) {
      // A whole release answer is checked against the statement as the installer checks it.
      AnswerFacts facts{statement.version, std::nullopt, std::nullopt};
      const Json answer = Json::parse(document);
      // Fields that are absent or of another type leave the starting facts alone: the statement's
      // own version, and no size or digest.
      if (const auto result = answer.find("result"); result != answer.end() && result->is_object()) {
        if (result->contains("latestVersion") && (*result)["latestVersion"].is_string()) {
          facts.version = (*result)["latestVersion"].get<std::string>();
        }
        if (result->contains("fileSize") && (*result)["fileSize"].is_number_integer()) {
          facts.size = (*result)["fileSize"].get<std::int64_t>();
        }
        if (result->contains("fileSha256") && (*result)["fileSha256"].is_string()) {
          facts.sha256 = (*result)["fileSha256"].get<std::string>();
        }
      }
      // A pinned build's floor is its built-in release; here there is none.
      ReleaseTrust trust;
      trust.roots = roots;
      const AcceptedRelease accepted = acceptRelease(release, trust, *arch, facts, at);
      // A clock behind the issued time adds a note only; "ok" still follows.
      if (accepted.clockBehindIssued) {
        std::printf("note: the clock (%s) is behind issued\n", timeText(at).c_str());
      }
    }
    // The details are already printed if the --arch step refuses, so a script should go by the
    // last line or the exit status.
    std::printf("ok\n");
    return 0;
  } catch (const SignatureRefusal& refusal) {
    std::printf("refused: %s: %s\n", reasonText(refusal.reason()), refusal.what());
    return 1;
  }
}

}  // namespace velmora::releasesign
