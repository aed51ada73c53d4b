/*
 * Works out the host's CPU from two readings, the translation query and uname's machine name. The
 * query decides first, because under Rosetta uname names an Intel machine on an Apple Silicon
 * host. Both readings come in as functions, so the decision runs the same on substitutes, and the
 * evidence text records what it rested on.
 */
#include "host/ArchitectureDetector.h"

#include <sys/utsname.h>

#include <cstring>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace velmora::ArchitectureDetector {
namespace {

std::optional<std::int32_t> readSysctlInt32([[maybe_unused]] const char* name) {
#ifdef __APPLE__
  std::int32_t value = 0;
  size_t length = sizeof value;
  // A name the kernel does not know ends here as nothing, which detect tells apart from a value of
  // 0 only in its evidence.
  if (sysctlbyname(name, &value, &length, nullptr, 0) != 0) return std::nullopt;
  return value;
#else
  return std::nullopt;  // only macOS knows the translation query
#endif
}

std::string unameMachine() {
  struct utsname info;
  std::memset(&info, 0, sizeof info);
  ::uname(&info);  // a failure leaves the zeroed record: an empty machine name
  return std::string(info.machine);
}

bool isArmMachineName(const std::string& machine) {
#ifdef __APPLE__
  return machine == "arm64";
#else
  return machine == "arm64" || machine == "aarch64";  // Linux names the same CPU aarch64
#endif
}

}  // namespace

Readings systemReadings() {
  return Readings{[] { return readSysctlInt32("sysctl.proc_translated"); }, unameMachine};
}

ArchDetection detect(const Readings& readings) {
  const std::optional<std::int32_t> translated = readings.translation();
  ArchDetection result;
  result.machine = readings.machine();
  // An empty optional is not equal to 1, so an unreadable query goes on to the machine name, as a
  // 0 does.
  if (translated == 1) {
    result.arch = HostArch::arm64;
    result.translated = true;
    result.evidence = "sysctl.proc_translated=1，进程经 Rosetta 运行（uname -m=" + result.machine +
                      " 不可采信），宿主机为 Apple Silicon";
    return result;
  }
  // Whatever is not an Arm name counts as x64, an empty name included.
  result.arch = isArmMachineName(result.machine) ? HostArch::arm64 : HostArch::x64;
  result.translated = false;
  const std::string query = translated
                                ? "sysctl.proc_translated=" + std::to_string(*translated)
                                : std::string("sysctl.proc_translated 不可读");
  result.evidence = query + "，uname -m=" + result.machine;
  return result;
}

ArchDetection detect() { return detect(systemReadings()); }

}  // namespace velmora::ArchitectureDetector
