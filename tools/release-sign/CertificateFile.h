#pragma once

#include <filesystem>
#include <string>

#include "catalog/ReleaseSignature.h"
#include "catalog/ReleaseStatement.h"

// One certificate entry on its own, as certify writes it and sign reads it:
//   {"certificate": <base64>, "rootKeyId": <16 hex>, "signature": <base64>}
// the same names and values as an entry of the member's "certificates".
namespace velmora::releasesign {

std::string certificateEntryJson(const CertificateEntry& entry);

// The entry in FILE, its certificate parsed. Throws Failure saying what is wrong with it.
struct CertificateFile {
  CertificateEntry entry;
  KeyCertificate certificate;
};
CertificateFile readCertificateFile(const std::filesystem::path& file);

}  // namespace velmora::releasesign
