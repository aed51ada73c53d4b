// The system's proxy settings from the dynamic store (SCDynamicStoreCopyProxies), as Apple's
// reference documents it. For the macOS compile check only.
#ifndef VELMORA_MACOS_CHECK_SYSTEMCONFIGURATION_H
#define VELMORA_MACOS_CHECK_SYSTEMCONFIGURATION_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __SCDynamicStore* SCDynamicStoreRef;
CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);

#ifdef __cplusplus
}
#endif

#endif
