#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostArch.h"

// The naming rule of the package folder: Velmora-<version>-<arch>.tar.xz, where <version> is
// dot-separated decimal numbers (2.0.33) and <arch> is arm64, x64 or universal (both).
namespace velmora::devservice {

enum class PackageArch { arm64, x64, universal };

struct PackageFileName {
  std::string name;     // the file name as found
  std::string version;  // as written, e.g. "2.0.33"
  std::vector<std::uint64_t> versionParts;
  PackageArch arch = PackageArch::universal;

  bool serves(HostArch host) const;
};

// Nothing for a name that does not follow the rule.
std::optional<PackageFileName> parsePackageFileName(std::string_view name);

// Negative, zero or positive like strcmp; missing trailing parts count as 0 (2.1 == 2.1.0).
int compareVersions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// Of two packages that serve the same architecture, true when `a` is the better one: the
// higher version, then the package made for that architecture alone, then the greater file
// name (so the choice never depends on the order of the folder listing).
bool preferred(const PackageFileName& a, const PackageFileName& b);

}  // namespace velmora::devservice
