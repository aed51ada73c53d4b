#pragma once

#include <filesystem>

namespace velmora {

// What to place where, as found by Installer::extract.
struct InstallPlan {
  std::filesystem::path extractedApp;    // the bundle inside the extraction folder
  std::filesystem::path destinationApp;  // the target folder plus the bundle's folder name
  bool needsPrivilege = false;           // the target folder is not writable by this user
  // The unpacked bundle is the installer's own (it lives in the work directory, which goes
  // away): placement may move it into place instead of copying it.
  bool extractedAppIsDisposable = false;

  bool operator==(const InstallPlan&) const = default;
};

}  // namespace velmora
