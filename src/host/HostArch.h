#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The two architectures a Velmora build exists for.
enum class HostArch { arm64, x64 };

// "arm64" / "x64": what the release service receives and the package file name carries.
std::string rawValue(HostArch arch);
// "Apple Silicon" / "Intel".
std::string family(HostArch arch);
// The slice name lipo reports: "arm64" / "x86_64".
std::string lipoName(HostArch arch);
// family + " (" + raw value + ")".
std::string displayName(HostArch arch);
// Exactly "arm64" or "x64"; nothing for any other text.
std::optional<HostArch> hostArchFromRaw(std::string_view text);

// The result of one detection.
struct ArchDetection {
  HostArch arch = HostArch::x64;
  std::string evidence;
  std::string machine;
  bool translated = false;

  bool operator==(const ArchDetection&) const = default;
};

}  // namespace velmora
