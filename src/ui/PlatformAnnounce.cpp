#include "ui/Announcer.h"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>

#include <dlfcn.h>
#endif

namespace velmora {

#ifdef __APPLE__
namespace {

// AppKit through the Objective-C runtime's C interface, since the build compiles no
// Objective-C++: [NSString stringWithUTF8String:], [NSNumber numberWithInteger:],
// [NSDictionary dictionaryWithObjects:forKeys:count:], [NSApplication sharedApplication].
using Id = void*;

Id send(Id receiver, const char* selector) {
  return reinterpret_cast<Id (*)(Id, SEL)>(objc_msgSend)(receiver, sel_registerName(selector));
}

Id nsString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return reinterpret_cast<Id (*)(Id, SEL, const char*)>(objc_msgSend)(
      reinterpret_cast<Id>(objc_getClass("NSString")), sel_registerName("stringWithUTF8String:"), utf8.constData());
}

// A constant AppKit exports: an NSString* variable.
Id appKitConstant(const char* name) {
  void* address = dlsym(RTLD_DEFAULT, name);
  return address ? *static_cast<Id*>(address) : nullptr;
}

}  // namespace

void platformAnnounce(const QString& text, Announcer::Politeness politeness) {
  using Post = void (*)(Id element, Id notification, Id userInfo);
  const auto post = reinterpret_cast<Post>(dlsym(RTLD_DEFAULT, "NSAccessibilityPostNotificationWithUserInfo"));
  const Id notification = appKitConstant("NSAccessibilityAnnouncementRequestedNotification");
  const Id announcementKey = appKitConstant("NSAccessibilityAnnouncementKey");
  const Id priorityKey = appKitConstant("NSAccessibilityPriorityKey");
  if (!post || !notification || !announcementKey || !priorityKey) return;
  // NSAccessibilityPriorityHigh interrupts what is being said; Medium waits for it.
  const long priority = politeness == Announcer::Politeness::assertive ? 90 : 50;
  const Id number = reinterpret_cast<Id (*)(Id, SEL, long)>(objc_msgSend)(
      reinterpret_cast<Id>(objc_getClass("NSNumber")), sel_registerName("numberWithInteger:"), priority);
  Id objects[] = {nsString(text), number};
  Id keys[] = {announcementKey, priorityKey};
  const Id userInfo = reinterpret_cast<Id (*)(Id, SEL, Id*, Id*, unsigned long)>(objc_msgSend)(
      reinterpret_cast<Id>(objc_getClass("NSDictionary")), sel_registerName("dictionaryWithObjects:forKeys:count:"),
      objects, keys, 2);
  const Id application = send(reinterpret_cast<Id>(objc_getClass("NSApplication")), "sharedApplication");
  if (application && userInfo) post(application, notification, userInfo);
}
#else
// Elsewhere the name change and the alert event of the announcer are what the tools hear.
void platformAnnounce(const QString&, Announcer::Politeness) {}
#endif

}  // namespace velmora
