// Stub for the macOS compile check: the CoreFoundation strings that a power assertion is named
// with (CFString and CFType reference).
#pragma once

#include <stdint.h>

typedef const struct __CFString* CFStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const void* CFTypeRef;
typedef uint32_t CFStringEncoding;

#define kCFStringEncodingUTF8 ((CFStringEncoding)0x08000100)
#define CFSTR(text) ((CFStringRef)__builtin___CFStringMakeConstantString("" text ""))

#ifdef __cplusplus
extern "C" {
#endif
extern const CFAllocatorRef kCFAllocatorDefault;
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
void CFRelease(CFTypeRef object);
#ifdef __cplusplus
}
#endif
