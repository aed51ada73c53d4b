// The parts of Core Foundation that the proxy lookup (CFType, CFString, CFURL, CFArray,
// CFDictionary, CFNumber, CFError, CFRunLoop and CFStream's client context), the system's
// trusted roots (CFData, mutable arrays) and the power assertion's name use, as Apple's
// reference documents them. For the macOS compile check only.
#ifndef VELMORA_MACOS_CHECK_COREFOUNDATION_H
#define VELMORA_MACOS_CHECK_COREFOUNDATION_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares opaque reference types and the functions that pass them around, enough to type-check
// callers. The structs behind the references are not defined here, so a caller can hold and hand
// on a reference but not look inside it. By Core Foundation's naming rule the caller owns the
// result of a Create or Copy function and must CFRelease it, while a Get result is borrowed from
// its container.
typedef const void* CFTypeRef;
typedef signed long CFIndex;
typedef double CFTimeInterval;
typedef UInt32 CFStringEncoding;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;
typedef const struct __CFArray* CFArrayRef;
// Not a pointer to const, so in C++ it converts to CFArrayRef implicitly, but a CFArrayRef cannot
// be appended to without a cast.
typedef struct __CFArray* CFMutableArrayRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFNumber* CFNumberRef;
typedef struct __CFError* CFErrorRef;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef SInt32 CFRunLoopRunResult;

enum { kCFStringEncodingUTF8 = 0x08000100 };
typedef CFIndex CFNumberType;
enum { kCFNumberSInt32Type = 3, kCFNumberIntType = 9 };

// A start and a count, not a start and an end: {2, 3} covers indexes 2, 3 and 4.
typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}

typedef struct {
  CFIndex version;
  const void* retain;
  const void* release;
  const void* copyDescription;
  const void* equal;
} CFArrayCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFAllocatorRef kCFAllocatorDefault;

// The empty literals on both sides make anything but a string literal fail to compile. The result
// is a constant and needs no release.
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

void CFRelease(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
// bufferSize includes the terminating null; the call returns false when the text does not fit.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// With kCFTypeArrayCallBacks the array retains what is appended, so the caller still releases its
// own reference.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
// theType must match the variable behind valuePtr, since it decides how many bytes are written.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CFStringRef CFErrorCopyDescription(CFErrorRef err);

CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
// Serves only sources added under the same mode, and returns early when a callback calls
// CFRunLoopStop.
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);

typedef struct {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

#ifdef __cplusplus
}
#endif

#endif
