// Stub for the macOS compile check: the message send (objc_msgSend(3)), declared without a
// prototype as the system declares it, so that every call casts it to the method's own type.
#pragma once

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif
void objc_msgSend(void);
#ifdef __cplusplus
}
#endif
