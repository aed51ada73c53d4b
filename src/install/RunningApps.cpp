#include <optional>
#include <string_view>
#include <vector>

#include "install/Installer.h"
#include "platform/PropertyList.h"
#include "platform/RunningProcesses.h"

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

// The bundle identifiers of the running applications, in process order; processes outside
// a bundle, or whose bundle names no identifier, are left out.
std::vector<std::string> runningBundleIdentifiers() {
  std::vector<std::string> identifiers;
  for (const auto& executable : runningExecutablePaths()) {
    const auto bundle = bundleOfExecutable(executable);
    if (!bundle) continue;
    try {
      auto id = readPropertyListText(*bundle / "Contents" / "Info.plist", "CFBundleIdentifier");
      if (id) identifiers.push_back(std::move(*id));
    } catch (const std::exception&) {
      // An unreadable Info.plist names nothing.
    }
  }
  return identifiers;
}

}  // namespace

bool isRunning(const std::string& bundleID) {
  for (const auto& id : runningBundleIdentifiers()) {
    if (id == bundleID) return true;
  }
  return false;
}

}  // namespace velmora::Installer
