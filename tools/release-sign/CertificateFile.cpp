/*
 * Converts a certificate entry between its in-memory form and a small JSON text. Writing encodes
 * the two binary fields as base64; reading undoes that and also parses the certificate bytes, so
 * the caller gets the raw entry and its decoded fields together. Problems found while reading, a
 * SignatureRefusal from the parser included, come out as a Failure that names the file.
 */
#include "CertificateFile.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Failure.h"
#include "catalog/SignatureRefusal.h"
#include "platform/Base64.h"

namespace velmora::releasesign {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string certificateEntryJson(const CertificateEntry& entry) {
  return Json{{"certificate", encodeBase64(entry.certificate)},
              {"rootKeyId", entry.rootKeyId},
              {"signature", encodeBase64(entry.signature)}}
             .dump(2) +
         "\n";
}

CertificateFile readCertificateFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read the certificate " + name);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions off, text that is not JSON gives a discarded value, which is no object, so the
  // next check refuses it too.
  const Json entry = Json::parse(text, nullptr, false);
  // Exactly three members here, and three required names below, leave no room for an unknown one.
  if (!entry.is_object() || entry.size() != 3) {
    throw Failure(name + " is not a certificate entry ({\"certificate\", \"rootKeyId\", \"signature\"})");
  }
  const auto stringAt = [&](const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) throw Failure(name + " has no \"" + key + "\" text");
    return found->get<std::string>();
  };
  const auto bytesAt = [&](const char* key) {
    const std::optional<std::string> bytes = decodeBase64Strict(stringAt(key));
    if (!bytes) throw Failure(name + ": \"" + key + "\" is not strict base64");
    return *bytes;
  };
  CertificateFile read;
  read.entry = {bytesAt("certificate"), stringAt("rootKeyId"), bytesAt("signature")};
  // The signature is only measured here, since no root key is at hand to verify it.
  if (read.entry.signature.size() != kEd25519SignatureBytes) {
    throw Failure(name + ": \"signature\" is not 64 bytes");
  }
  try {
    read.certificate = parseKeyCertificate(read.entry.certificate);
  } catch (const SignatureRefusal& refusal) {
    throw Failure(name + ": " + refusal.what());
  }
  return read;
}

}  // namespace velmora::releasesign
