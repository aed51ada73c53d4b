// Stub for the macOS compile check: power assertions (IOPMAssertionCreateWithName(3),
// IOPMAssertionRelease(3)).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

// Declares taking and releasing a power assertion: a successful create stores an id through its
// last argument, and the assertion holds until that id is passed to the release call or the
// process ends.
typedef int IOReturn;
typedef uint32_t IOPMAssertionID;
typedef uint32_t IOPMAssertionLevel;

#define kIOReturnSuccess 0
#define kIOPMAssertionLevelOn 255
#define kIOPMAssertPreventUserIdleSystemSleep CFSTR("PreventUserIdleSystemSleep")

#ifdef __cplusplus
extern "C" {
#endif
IOReturn IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                     IOPMAssertionID* id);
IOReturn IOPMAssertionRelease(IOPMAssertionID id);
#ifdef __cplusplus
}
#endif
