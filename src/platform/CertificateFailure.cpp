#include "platform/CertificateFailure.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace velmora::http {
namespace {

constexpr long kLookTimeoutMs = 5000;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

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

std::string presentedIssuer(void* multiHandle, const std::string& url, const std::atomic<bool>& aborted) {
  auto* multi = static_cast<CURLM*>(multiHandle);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!multi || !easy || aborted) return {};
  CURL* e = easy.get();
  bool ready = true;
  auto set = [&ready](CURLcode result) { ready = ready && result == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
  // Only the handshake: CONNECT_ONLY sends no request, and the connection is not kept.
  set(curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L));
  set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(e, CURLOPT_CERTINFO, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kLookTimeoutMs));
  if (!ready || curl_multi_add_handle(multi, e) != CURLM_OK) return {};

  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  bool done = false;
  while (!done && !aborted) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  std::string issuer;
  curl_certinfo* info = nullptr;
  if (done && result == CURLE_OK && curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
      info->num_of_certs > 0) {
    for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
      const std::string_view line(item->data);
      if (line.starts_with("Issuer:")) issuer = shortIssuerName(line.substr(7));
    }
  }
  curl_multi_remove_handle(multi, e);
  return issuer;
}

}  // namespace velmora::http
