#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

enum class LaunchModeKind { selfTest, unattended, snapshot, stringTableAudit, detectionAudit, help, version, windowed };

// What the command line asks for, read once from the whole argument vector.
struct LaunchMode {
  LaunchModeKind kind = LaunchModeKind::windowed;
  std::string snapshotPath;                // snapshot mode only
  std::string phase = "idle";              // "--phase" value, "idle" when missing
  std::optional<std::string> appearance;   // "--appearance" value
  std::optional<std::string> lang;         // "--lang" value
  std::optional<std::string> target;       // "--target" value: the target folder
  std::optional<std::string> package;      // "--package" value: a package file to install

  bool operator==(const LaunchMode&) const = default;
};

// Pure: element 0 (the program path) is examined like every other element.
LaunchMode selectLaunchMode(const std::vector<std::string>& arguments);

}  // namespace velmora
