#pragma once

#include <filesystem>

namespace velmora {

// What to place where, as found by Installer::extract.
struct InstallPlan {
  std::filesystem::path extractedApp;    // the bundle inside the extraction folder
  std::filesystem::path destinationApp;  // the target folder plus the bundle's folder name
  bool needsPrivilege = false;           // the target folder is not writable by this user

  bool operator==(const InstallPlan&) const = default;
};

}  // namespace velmora
