#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/HostArch.h"

// Every built-in address and release fact of the installer lives here and nowhere else.
namespace velmora::BuiltInCatalog {

// Release-service hosts, asked in this order.
inline constexpr std::array<std::string_view, 2> kServiceHosts{
    "https://api.velmora.io",
    "https://update.ferrow.net",
};

// Release-download bases of the product's repository; version and file name follow.
inline constexpr std::string_view kGiteeReleaseBase =
    "https://gitee.com/orvanta/velmora/releases/download/v";
inline constexpr std::string_view kGitHubReleaseBase =
    "https://github.com/orvanta/velmora/releases/download/v";

inline constexpr std::string_view kVersion = "2.0.33";

inline constexpr std::int64_t packageSize(HostArch arch) {
  return arch == HostArch::arm64 ? 85141496 : 94425560;
}

}  // namespace velmora::BuiltInCatalog
