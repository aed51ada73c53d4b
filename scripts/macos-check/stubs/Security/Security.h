// Declaration stub for the macOS compile check only (see ../README.md): the trust-settings
// and export calls that platform/SystemTrust uses, and the internet-password calls of
// platform/ProxyKeychain.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares two groups of calls: one copies trusted certificates and their trust settings and
// exports them, the other adds, finds and reads internet passwords in a keychain. The calls report
// through an OSStatus and hand results back through pointer arguments. Copied arrays and exported
// data are released with CFRelease, but password bytes go back through SecKeychainItemFreeContent.
typedef int32_t OSStatus;
enum { errSecSuccess = 0 };

typedef struct __SecCertificate* SecCertificateRef;

typedef uint32_t SecTrustSettingsDomain;
enum { kSecTrustSettingsDomainUser = 0, kSecTrustSettingsDomainAdmin = 1, kSecTrustSettingsDomainSystem = 2 };

typedef uint32_t SecTrustSettingsResult;
// The numbers matter: a trust-settings dictionary holds its result as a CFNumber, which readers
// compare with these values.
enum {
  kSecTrustSettingsResultInvalid = 0,
  kSecTrustSettingsResultTrustRoot = 1,
  kSecTrustSettingsResultTrustAsRoot = 2,
  kSecTrustSettingsResultDeny = 3,
  kSecTrustSettingsResultUnspecified = 4,
};
// A settings dictionary without this key counts as kSecTrustSettingsResultTrustRoot.
extern const CFStringRef kSecTrustSettingsResult;

typedef uint32_t SecExternalFormat;
enum { kSecFormatPEMSequence = 10 };
typedef uint32_t SecItemImportExportFlags;
// Left incomplete, because only a pointer to it appears in the export call.
typedef struct SecItemImportExportKeyParameters SecItemImportExportKeyParameters;

OSStatus SecTrustCopyAnchorCertificates(CFArrayRef* anchors);
OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certificates);
// A successful call with an empty array means that the certificate is trusted as a root, which
// differs from finding no settings.
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certificate, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings);
OSStatus SecItemExport(CFTypeRef items, SecExternalFormat format, SecItemImportExportFlags flags,
                       const SecItemImportExportKeyParameters* keyParams, CFDataRef* exportedData);

typedef struct __SecKeychain* SecKeychainRef;
typedef struct __SecKeychainItem* SecKeychainItemRef;
typedef FourCharCode SecProtocolType;
typedef FourCharCode SecAuthenticationType;
typedef FourCharCode SecKeychainAttrType;
// Adding a password that already exists gives this status and leaves the stored item as it was.
enum { errSecDuplicateItem = -25299 };
// The first character is the highest byte: h is 68, t 74, p 70 and x 78. A plain number does not
// depend on how a compiler packs multi-character literals.
enum { kSecProtocolTypeHTTPProxy = 0x68747078 /* 'htpx' */ };
enum { kSecAuthenticationTypeDefault = 0x64666c74 /* 'dflt' */ };
enum { kSecAccountItemAttr = 0x61636374 /* 'acct' */ };
typedef uint32_t SecItemClass;
// length counts the bytes at data, which need not end in a null.
typedef struct SecKeychainAttribute {
  SecKeychainAttrType tag;
  UInt32 length;
  void* data;
} SecKeychainAttribute;
// attr points to count attributes in a row; for a read, the caller sets the tags and the call
// fills in length and data.
typedef struct SecKeychainAttributeList {
  UInt32 count;
  SecKeychainAttribute* attr;
} SecKeychainAttributeList;

OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength, const char* serverName,
                                        UInt32 securityDomainLength, const char* securityDomain,
                                        UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef);
// The password comes back as a length and a buffer without a terminator. A returned item reference
// is released separately, with CFRelease.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength, const char* serverName,
                                         UInt32 securityDomainLength, const char* securityDomain,
                                         UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length, void** outData);
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

#ifdef __cplusplus
}
#endif
