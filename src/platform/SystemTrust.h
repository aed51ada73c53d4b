#pragma once

#include <optional>
#include <string>

namespace velmora::http {

// The certificate authorities this machine's owner trusts, as PEM, where libcurl's own bundle
// is not that store. On macOS the trust store is the Keychain's: the system's anchors and the
// roots an administrator marked as trusted. Elsewhere nothing: libcurl's bundle is the
// system's (on Debian, what update-ca-certificates puts together). Read once, on first use.
const std::optional<std::string>& systemTrustPem();

// Makes `easy` (a CURL handle) trust systemTrustPem() when there is one; CURLE_OK when that
// was done or when there is nothing to do, libcurl's answer otherwise.
int trustSystemStore(void* easy);

}  // namespace velmora::http
