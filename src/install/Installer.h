#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/HostArch.h"
#include "install/InstallError.h"
#include "install/InstallPlan.h"

// Unpacking, inspection and placement of the product. Every operation blocks until its tools
// have ended; callers run them on worker threads.
namespace velmora::Installer {

// VELMORA_TARGET_DIR when set and not empty (unchanged; a relative path counts from the
// current directory), otherwise /Applications. Read afresh on every call.
std::filesystem::path applicationsDir();

// Unpacks a .tar.xz / .txz package into workDir/extracted (emptied first), finds the bundle at
// its top and checks that its main executable holds `expectedArch`. Throws InstallError, or
// a platform error (std::system_error, std::filesystem::filesystem_error, PropertyListError).
InstallPlan extract(const std::filesystem::path& archive, const std::filesystem::path& workDir,
                    HostArch expectedArch);

// bundle/Contents/MacOS/<CFBundleExecutable>; whether that file exists is not checked.
// A missing or unreadable Info.plist throws std::filesystem::filesystem_error, one that is no
// property list throws PropertyListError, one without a text CFBundleExecutable throws
// InstallError::appNotFoundInArchive.
std::filesystem::path mainExecutableURL(const std::filesystem::path& bundle);

// The signature self-check: nothing when it passes, otherwise a warning text (the checker's
// standard error, possibly empty). Never throws.
std::optional<std::string> verifySignature(const std::filesystem::path& app);

// Places the plan's bundle, replacing an earlier installation only once the new copy is
// complete. Refuses while the product runs. Calls progress(1.0) once, after a success only.
// Throws InstallError (runningApp, copyFailed, permissionDenied, cancelled), the start error
// of a tool (std::system_error), or a file-system error of the final swap.
void install(const InstallPlan& plan, const std::function<void(double)>& progress);

// True when a running application has exactly this bundle identifier.
bool isRunning(const std::string& bundleID);

}  // namespace velmora::Installer
