/*
 * Turns the signature member of a release answer from JSON text into a release whose certificate
 * chain holds under the pinned roots, and writes such a member for a signer. One function cuts the
 * member out of a document, a second checks its shape and undoes the base64, and
 * verifySignedMember calls that decoder itself before it checks root, certificate, key and
 * statement in that order. Broken rules leave through reject as a SignatureRefusal, so a caller
 * never receives a half-checked result. No state is kept between calls.
 */
#include "catalog/ReleaseSignature.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "catalog/SignatureRefusal.h"
#include "platform/Base64.h"

namespace velmora {
namespace {

using nlohmann::json;

[[noreturn]] void reject(const std::string& problem) {
  throw SignatureRefusal(RefusalReason::signatureNotValid, problem);
}

// Exactly these names, no more and no fewer.
void expectNames(const json& object, const std::set<std::string>& names, const std::string& what) {
  // Checking in both directions gives set equality. The at() calls made later with these names
  // rely on it, because at() throws a JSON exception, not a SignatureRefusal, when a name is
  // absent.
  if (!object.is_object()) reject(what + " is not an object");
  for (const auto& item : object.items()) {
    if (!names.contains(item.key())) reject(what + " has the unknown name \"" + item.key().substr(0, 40) + "\"");
  }
  for (const std::string& name : names) {
    if (!object.contains(name)) reject(what + " has no \"" + name + "\"");
  }
}

// The reference points into `object` and must not outlive it.
const std::string& stringAt(const json& object, const char* name, const std::string& what) {
  const json& value = object.at(name);
  if (!value.is_string()) reject(what + "." + name + " is not a string");
  return value.get_ref<const std::string&>();
}

// Strict base64 of `minimum` to `maximum` bytes; the text's length is bounded before a byte is
// decoded.
std::string bytesAt(const json& object, const char* name, std::size_t minimum, std::size_t maximum,
                    const std::string& what) {
  const std::string& text = stringAt(object, name, what);
  // Base64 writes every started group of 3 bytes as 4 characters: for 64 bytes, (64 + 2) / 3 * 4 =
  // 88.
  if (text.size() > (maximum + 2) / 3 * 4) reject(what + "." + name + " is too long");
  const std::optional<std::string> bytes = decodeBase64Strict(text);
  if (!bytes) reject(what + "." + name + " is not strict base64");
  // The text length alone is not exact: 88 characters can hold 64, 65 or 66 bytes, depending on
  // the padding.
  if (bytes->size() < minimum || bytes->size() > maximum) {
    reject(what + "." + name + " decodes to " + std::to_string(bytes->size()) + " bytes");
  }
  return *bytes;
}

std::string keyIdAt(const json& object, const char* name, const std::string& what) {
  const std::string& id = stringAt(object, name, what);
  // Ids are compared as plain strings later, so a single spelling is accepted for each.
  const bool hex = id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) reject(what + "." + name + " is not 16 lower-case hex characters");
  return id;
}

// Null when no root has the id; otherwise a pointer into `roots`, valid only while that vector is
// unchanged.
const Ed25519Key* pinnedRootWithId(const std::vector<Ed25519Key>& roots, const std::string& id) {
  const auto it = std::find_if(roots.begin(), roots.end(), [&](const Ed25519Key& root) { return keyIdOf(root) == id; });
  return it == roots.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> releaseSignatureMemberOf(std::string_view documentJson) {
  const json document = json::parse(documentJson, nullptr, false);
  if (document.is_discarded() || !document.is_object()) reject("the document is not a JSON object");
  const auto it = document.find(kReleaseSignatureMember);
  if (it == document.end() || it->is_null()) return std::nullopt;
  // Compact text written anew, not the document's own characters. The signatures are unaffected,
  // since they cover the bytes inside the base64 strings, and the document's whitespace does not
  // count towards the member's size limit.
  return it->dump();
}

SignedMember decodeSignedMember(std::string_view memberJson) {
  if (memberJson.size() > kMaxSignatureMemberBytes) {
    reject("the member is " + std::to_string(memberJson.size()) + " bytes, more than " +
           std::to_string(kMaxSignatureMemberBytes));
  }
  const json member = json::parse(memberJson, nullptr, false);
  if (member.is_discarded()) reject("the member is not JSON");
  const std::string what = kReleaseSignatureMember;
  expectNames(member, {"statement", "keyId", "signature", "certificates"}, what);
  SignedMember decoded;
  decoded.statement = bytesAt(member, "statement", 1, kMaxStatementBytes, what);
  decoded.keyId = keyIdAt(member, "keyId", what);
  decoded.signature = bytesAt(member, "signature", kEd25519SignatureBytes, kEd25519SignatureBytes, what);
  const json& certificates = member.at("certificates");
  if (!certificates.is_array() || certificates.empty() || certificates.size() > kMaxCertificateEntries) {
    reject(what + ".certificates is not an array of 1 to " + std::to_string(kMaxCertificateEntries) + " entries");
  }
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const std::string where = what + ".certificates[" + std::to_string(i) + "]";
    const json& entry = certificates[i];
    expectNames(entry, {"certificate", "rootKeyId", "signature"}, where);
    decoded.certificates.push_back(
        {bytesAt(entry, "certificate", 1, kMaxCertificateBytes, where), keyIdAt(entry, "rootKeyId", where),
         bytesAt(entry, "signature", kEd25519SignatureBytes, kEd25519SignatureBytes, where)});
  }
  return decoded;
}

// ordered_json keeps the names in the order written here, where the default json type would sort
// them. Nothing is checked: an empty certificate list is written as an empty array, which
// decodeSignedMember refuses.
std::string encodeSignedMember(const SignedMember& member) {
  nlohmann::ordered_json certificates = nlohmann::ordered_json::array();
  for (const CertificateEntry& entry : member.certificates) {
    certificates.push_back({{"certificate", encodeBase64(entry.certificate)},
                            {"rootKeyId", entry.rootKeyId},
                            {"signature", encodeBase64(entry.signature)}});
  }
  const nlohmann::ordered_json object = {{"statement", encodeBase64(member.statement)},
                                         {"keyId", member.keyId},
                                         {"signature", encodeBase64(member.signature)},
                                         {"certificates", certificates}};
  return object.dump(2);
}

VerifiedRelease verifySignedMember(std::string_view memberJson, const std::vector<Ed25519Key>& roots) {
  const SignedMember member = decodeSignedMember(memberJson);

  // The first entry that a pinned root signed and that certifies the statement's key.
  std::optional<KeyCertificate> certified;
  // Keeps the reason of the latest failed entry. Entries naming an unknown root are skipped
  // without changing it.
  std::string problem = "no certificate names a pinned root";
  for (const CertificateEntry& entry : member.certificates) {
    const Ed25519Key* root = pinnedRootWithId(roots, entry.rootKeyId);
    if (!root) continue;
    if (!ed25519Verify(*root, entry.certificate, entry.signature)) {
      problem = "the certificate's signature does not verify under root " + entry.rootKeyId;
      continue;
    }
    // Parsed only now that the root's signature holds over these bytes. A parse failure throws out
    // of the loop, so later entries are not tried, unlike after the mismatches around it.
    const KeyCertificate certificate = parseKeyCertificate(entry.certificate);
    // A root signs certificates only; a root that certifies itself would sign statements.
    if (pinnedRootWithId(roots, keyIdOf(certificate.key))) {
      problem = "root " + entry.rootKeyId + " certifies a pinned root as a release key";
      continue;
    }
    if (keyIdOf(certificate.key) != member.keyId) {
      problem = "the certificate from root " + entry.rootKeyId + " is for key " + keyIdOf(certificate.key) +
                ", not " + member.keyId;
      continue;
    }
    certified = certificate;
    break;
  }
  if (!certified) reject(problem);

  // The key comes from the certificate; the member's keyId only served to select it.
  if (!ed25519Verify(certified->key, member.statement, member.signature)) {
    reject("the statement's signature does not verify under key " + member.keyId);
  }
  VerifiedRelease release{parseReleaseStatement(member.statement), member.keyId, *certified};
  const ReleaseStatement& statement = release.statement;
  // Both ends are inclusive: with a window of 1000 to 2000, a statement issued at 2000 passes and
  // one issued at 2001 is refused. Its expiry may lie past the window.
  if (statement.issued < certified->notBefore || statement.issued > certified->notAfter) {
    reject("issued " + std::to_string(statement.issued) + " lies outside key " + member.keyId + "'s certificate (" +
           std::to_string(certified->notBefore) + " to " + std::to_string(certified->notAfter) + ")");
  }
  return release;
}

}  // namespace velmora
