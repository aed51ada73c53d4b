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

}  // namespace

bool isRunning(const std::string& bundleID) { return !processesOf({bundleID}).empty(); }

bool quitRunning(const std::vector<std::string>& bundleIDs, std::chrono::milliseconds wait, stop_token stop) {
  // As the system asks an application to quit: it may save and end in its own time.
  for (const int pid : processesOf(bundleIDs)) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!processesOf(bundleIDs).empty()) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace velmora::Installer
