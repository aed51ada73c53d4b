// Stub for the macOS compile check: looking up a class by name (objc_getClass(3)).
#pragma once

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif
Class objc_getClass(const char* name);
#ifdef __cplusplus
}
#endif
