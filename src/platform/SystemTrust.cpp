#include "platform/SystemTrust.h"

#include <curl/curl.h>

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#endif

namespace velmora::http {
namespace {

#ifdef __APPLE__

// An administrator's setting that makes the certificate a root: no settings at all mean
// "always trust", otherwise one of them must say so.
bool trustedAsRoot(SecCertificateRef certificate) {
  CFArrayRef settings = nullptr;
  if (SecTrustSettingsCopyTrustSettings(certificate, kSecTrustSettingsDomainAdmin, &settings) != errSecSuccess ||
      !settings) {
    return false;
  }
  const CFIndex count = CFArrayGetCount(settings);
  bool trusted = count == 0;
  for (CFIndex i = 0; i < count && !trusted; ++i) {
    const auto* setting = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings, i));
    const auto* result = static_cast<CFNumberRef>(CFDictionaryGetValue(setting, kSecTrustSettingsResult));
    SInt32 value = kSecTrustSettingsResultTrustRoot;  // a setting without a result trusts
    if (result) CFNumberGetValue(result, kCFNumberSInt32Type, &value);
    trusted = value == kSecTrustSettingsResultTrustRoot || value == kSecTrustSettingsResultTrustAsRoot;
  }
  CFRelease(settings);
  return trusted;
}

std::optional<std::string> readKeychainRoots() {
  CFMutableArrayRef roots = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  if (!roots) return std::nullopt;
  CFArrayRef anchors = nullptr;
  if (SecTrustCopyAnchorCertificates(&anchors) == errSecSuccess && anchors) {
    CFArrayAppendArray(roots, anchors, CFRangeMake(0, CFArrayGetCount(anchors)));
    CFRelease(anchors);
  }
  CFArrayRef added = nullptr;
  if (SecTrustSettingsCopyCertificates(kSecTrustSettingsDomainAdmin, &added) == errSecSuccess && added) {
    for (CFIndex i = 0; i < CFArrayGetCount(added); ++i) {
      auto certificate = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(added, i)));
      if (trustedAsRoot(certificate)) CFArrayAppendValue(roots, certificate);
    }
    CFRelease(added);
  }
  std::optional<std::string> pem;
  CFDataRef exported = nullptr;
  if (CFArrayGetCount(roots) > 0 &&
      SecItemExport(roots, kSecFormatPEMSequence, 0, nullptr, &exported) == errSecSuccess && exported) {
    pem = std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(exported)),
                      static_cast<std::size_t>(CFDataGetLength(exported)));
    CFRelease(exported);
  }
  CFRelease(roots);
  return pem;
}

#endif

}  // namespace

const std::optional<std::string>& systemTrustPem() {
#ifdef __APPLE__
  static const std::optional<std::string> pem = readKeychainRoots();
#else
  static const std::optional<std::string> pem;
#endif
  return pem;
}

int trustSystemStore(void* easy) {
  const std::optional<std::string>& pem = systemTrustPem();
  if (!pem) return CURLE_OK;
  curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_NOCOPY};
  const CURLcode result = curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_CAINFO_BLOB, &blob);
  // A TLS library that reads the Keychain by itself takes no bundle: its own store is the one.
  if (result == CURLE_NOT_BUILT_IN || result == CURLE_UNKNOWN_OPTION) return CURLE_OK;
  return result;
}

}  // namespace velmora::http
