/*
 * Maps the two architectures to the texts used for them and reads the raw form back.
 */
#include "host/HostArch.h"

namespace velmora {

std::string rawValue(HostArch arch) { return arch == HostArch::arm64 ? "arm64" : "x64"; }

std::string family(HostArch arch) {
  return arch == HostArch::arm64 ? "Apple Silicon" : "Intel";
}

std::string lipoName(HostArch arch) { return arch == HostArch::arm64 ? "arm64" : "x86_64"; }

std::string displayName(HostArch arch) { return family(arch) + " (" + rawValue(arch) + ")"; }

// The inverse of rawValue, matched exactly: lipo's "x86_64" or an upper-case "ARM64" gives
// nothing.
std::optional<HostArch> hostArchFromRaw(std::string_view text) {
  if (text == "arm64") return HostArch::arm64;
  if (text == "x64") return HostArch::x64;
  return std::nullopt;
}

}  // namespace velmora
