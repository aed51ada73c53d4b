#include "platform/CertificateFailure.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>

namespace velmora::http {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of attribute `key` in a name printed with ", " or "/" between its parts.
std::optional<std::string_view> attribute(std::string_view name, std::string_view key) {
  const bool slashed = name.starts_with("/");
  const char separator = slashed ? '/' : ',';
  std::size_t at = slashed ? 1 : 0;
  while (at <= name.size()) {
    std::size_t end = name.find(separator, at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && trimmed(part.substr(0, equals)) == key) {
      const std::string_view value = trimmed(part.substr(equals + 1));
      if (!value.empty()) return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CertificateFailure::Kind> certificateFailureKind(int curlResult, long verifyResult) {
  if (curlResult != CURLE_PEER_FAILED_VERIFICATION
#if LIBCURL_VERSION_NUM >= 0x074400
      && curlResult != CURLE_SSL_ISSUER_ERROR
#endif
  ) {
    return std::nullopt;
  }
  switch (verifyResult) {
    case X509_V_ERR_CERT_NOT_YET_VALID: return CertificateFailure::Kind::notYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED: return CertificateFailure::Kind::expired;
    default: return CertificateFailure::Kind::untrusted;
  }
}

std::string shortIssuerName(std::string_view name) {
  name = trimmed(name);
  if (const auto common = attribute(name, "CN")) return std::string(*common);
  if (const auto organisation = attribute(name, "O")) return std::string(*organisation);
  return std::string(name);
}

namespace {

// Where an SSL_CTX keeps the capture its transfer handed over.
int captureIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Leaves OpenSSL's verdict exactly as it is and notes who issued the certificate the server
// presented, for the line that names a certificate that did not verify.
int noteIssuer(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* capture = ssl ? static_cast<IssuerCapture*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), captureIndex())) : nullptr;
  X509* presented = X509_STORE_CTX_get0_cert(store);
  if (capture && presented && capture->issuer.empty()) {
    char name[512] = {};
    if (X509_NAME_oneline(X509_get_issuer_name(presented), name, sizeof name)) capture->issuer = shortIssuerName(name);
  }
  return preverified;
}

CURLcode watchContext(CURL*, void* context, void* capture) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  if (SSL_CTX_set_ex_data(ctx, captureIndex(), capture) != 1) return CURLE_OK;  // no name, same checks
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &noteIssuer);
  return CURLE_OK;
}

}  // namespace

void watchPresentedIssuer(void* easy, IssuerCapture& capture) {
  // Only a libcurl built on OpenSSL hands over its context; elsewhere the issuer stays unknown.
  if (curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_FUNCTION, &watchContext) == CURLE_OK) {
    curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_SSL_CTX_DATA, &capture);
  }
}

}  // namespace velmora::http
