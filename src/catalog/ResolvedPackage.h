#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/Mirror.h"
#include "host/HostArch.h"

namespace velmora {

// The package to install, as the release service or the built-in catalog describes it.
struct ResolvedPackage {
  std::string version;
  HostArch arch = HostArch::x64;
  std::optional<std::int64_t> expectedSize;  // bytes; never zero or negative when present
  std::optional<std::string> sha256;         // 64 characters, as received
  std::vector<Mirror> mirrors;               // in the order given; never empty
  std::string resolvedFrom;                  // where this came from, for logs and the self-test

  bool operator==(const ResolvedPackage&) const = default;
};

}  // namespace velmora
