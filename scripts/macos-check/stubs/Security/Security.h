// Declaration stub for the macOS compile check only (see ../README.md): the trust-settings
// and export calls that platform/SystemTrust uses.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
enum { errSecSuccess = 0 };

typedef struct __SecCertificate* SecCertificateRef;

typedef uint32_t SecTrustSettingsDomain;
enum { kSecTrustSettingsDomainUser = 0, kSecTrustSettingsDomainAdmin = 1, kSecTrustSettingsDomainSystem = 2 };

typedef uint32_t SecTrustSettingsResult;
enum {
  kSecTrustSettingsResultInvalid = 0,
  kSecTrustSettingsResultTrustRoot = 1,
  kSecTrustSettingsResultTrustAsRoot = 2,
  kSecTrustSettingsResultDeny = 3,
  kSecTrustSettingsResultUnspecified = 4,
};
extern const CFStringRef kSecTrustSettingsResult;

typedef uint32_t SecExternalFormat;
enum { kSecFormatPEMSequence = 10 };
typedef uint32_t SecItemImportExportFlags;
typedef struct SecItemImportExportKeyParameters SecItemImportExportKeyParameters;

OSStatus SecTrustCopyAnchorCertificates(CFArrayRef* anchors);
OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certificates);
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certificate, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings);
OSStatus SecItemExport(CFTypeRef items, SecExternalFormat format, SecItemImportExportFlags flags,
                       const SecItemImportExportKeyParameters* keyParams, CFDataRef* exportedData);

#ifdef __cplusplus
}
#endif
