#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <string_view>
#include <vector>

#include "install/Installer.h"
#include "platform/PropertyList.h"
#include "platform/RunningProcesses.h"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// The innermost X.app whose Contents/MacOS holds the executable.
std::optional<fs::path> bundleOfExecutable(const std::string& executable) {
  constexpr std::string_view marker = ".app/Contents/MacOS/";
  const auto at = executable.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  return fs::path(executable.substr(0, at + std::string_view(".app").size()));
}

// The running processes of applications with one of these bundle identifiers; processes
// outside a bundle, or whose bundle names no identifier, are left out.
std::vector<int> processesOf(const std::vector<std::string>& bundleIDs) {
  std::vector<int> pids;
  for (const RunningProcess& process : runningProcesses()) {
    const auto bundle = bundleOfExecutable(process.executable);
    if (!bundle) continue;
    try {
      const auto id = readPropertyListText(*bundle / "Contents" / "Info.plist", "CFBundleIdentifier");
      if (id && std::find(bundleIDs.begin(), bundleIDs.end(), *id) != bundleIDs.end()) pids.push_back(process.pid);
    } catch (const std::exception&) {
      // An unreadable Info.plist names nothing.
    }
  }
  return pids;
}

#ifdef __APPLE__
// AppKit through the Objective-C runtime's C interface, since the build compiles no
// Objective-C++: [NSRunningApplication runningApplicationsWithBundleIdentifier:] and
// -terminate, which asks the application as the system does at log-out, so that it may ask
// its user to save. False when AppKit is not there to ask or knows no such application (a
// process started from the bundle by hand, say).
bool askToTerminate(const std::vector<std::string>& bundleIDs) {
  using Id = void*;
  const auto cls = [](const char* name) { return reinterpret_cast<Id>(objc_getClass(name)); };
  const Id runningApplication = cls("NSRunningApplication");
  if (!runningApplication || !cls("NSAutoreleasePool") || !cls("NSString")) return false;
  const auto send = [](Id receiver, const char* selector) {
    return reinterpret_cast<Id (*)(Id, SEL)>(objc_msgSend)(receiver, sel_registerName(selector));
  };
  // The lists and strings below are autoreleased; this thread has no pool of its own.
  const Id pool = send(send(cls("NSAutoreleasePool"), "alloc"), "init");
  unsigned long asked = 0;
  for (const std::string& bundleID : bundleIDs) {
    const Id name = reinterpret_cast<Id (*)(Id, SEL, const char*)>(objc_msgSend)(
        cls("NSString"), sel_registerName("stringWithUTF8String:"), bundleID.c_str());
    const Id apps = reinterpret_cast<Id (*)(Id, SEL, Id)>(objc_msgSend)(
        runningApplication, sel_registerName("runningApplicationsWithBundleIdentifier:"), name);
    const auto count = reinterpret_cast<unsigned long (*)(Id, SEL)>(objc_msgSend)(apps, sel_registerName("count"));
    for (unsigned long i = 0; i < count; ++i) {
      const Id app = reinterpret_cast<Id (*)(Id, SEL, unsigned long)>(objc_msgSend)(
          apps, sel_registerName("objectAtIndex:"), i);
      reinterpret_cast<void (*)(Id, SEL)>(objc_msgSend)(app, sel_registerName("terminate"));
      ++asked;
    }
  }
  send(pool, "drain");
  return asked > 0;
}
#endif

}  // namespace

bool isRunning(const std::string& bundleID) { return !processesOf({bundleID}).empty(); }

bool quitRunning(const std::vector<std::string>& bundleIDs, std::chrono::milliseconds wait, stop_token stop) {
  // As the system asks an application to quit: it may save and end in its own time. Where
  // there is no application layer to ask (Linux), the process gets SIGTERM.
#ifdef __APPLE__
  const bool asked = askToTerminate(bundleIDs);
#else
  const bool asked = false;
#endif
  if (!asked) {
    for (const int pid : processesOf(bundleIDs)) ::kill(pid, SIGTERM);
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!processesOf(bundleIDs).empty()) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace velmora::Installer
