/*
 * Turns package file names into a version and an architecture, and ranks the results. Parsing
 * strips the fixed prefix and suffix, splits the rest at its last dash, and gives up on the whole
 * name if either piece is malformed, so a parsed name has at least one version number. Ranking
 * compares those numbers, not the text.
 */
#include "PackageFileName.h"

#include <algorithm>
#include <charconv>

namespace velmora::devservice {
namespace {

constexpr std::string_view kPrefix = "Velmora-";
constexpr std::string_view kSuffix = ".tar.xz";
constexpr std::size_t kMaxDigits = 18;  // any such number fits 64 bits

std::optional<PackageArch> archFromText(std::string_view text) {
  if (text == "arm64") return PackageArch::arm64;
  if (text == "x64") return PackageArch::x64;
  if (text == "universal") return PackageArch::universal;
  return std::nullopt;
}

// from_chars takes no sign or space and stops at the first non-digit, so the end check turns away
// "1a". Empty parts fail as well: "2..1" and "2." give nothing, while "2.0.33" gives 2, 0 and 33.
std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > kMaxDigits) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool PackageFileName::serves(HostArch host) const {
  switch (arch) {
    case PackageArch::arm64:
      return host == HostArch::arm64;
    case PackageArch::x64:
      return host == HostArch::x64;
    case PackageArch::universal:
      return true;
  }
  return false;
}

std::optional<PackageFileName> parsePackageFileName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view middle = name.substr(kPrefix.size());
  if (middle.size() < kSuffix.size()) return std::nullopt;
  middle.remove_suffix(kSuffix.size());
  // Velmora-2.0.33-arm64.tar.xz leaves 2.0.33-arm64 here, split into 2.0.33 and arm64. An extra
  // dash stays in the version part and fails there.
  const std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto arch = archFromText(middle.substr(dash + 1));
  const auto parts = versionParts(middle.substr(0, dash));
  if (!arch || !parts) return std::nullopt;
  return PackageFileName{std::string(name), std::string(middle.substr(0, dash)), *parts, *arch};
}

// 2.10 is above 2.9, since 10 and 9 are compared as numbers.
int compareVersions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t count = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

bool preferred(const PackageFileName& a, const PackageFileName& b) {
  if (const int order = compareVersions(a.versionParts, b.versionParts); order != 0) {
    return order > 0;
  }
  const bool aOwn = a.arch != PackageArch::universal;
  const bool bOwn = b.arch != PackageArch::universal;
  if (aOwn != bOwn) return aOwn;
  // Names can tie on version and architecture, such as 2.1 and 2.1.0 for x64; names within one
  // folder differ, so this settles it.
  return a.name > b.name;
}

}  // namespace velmora::devservice
