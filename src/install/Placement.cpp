#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "install/Installer.h"
#include "install/PlacementScript.h"
#include "platform/Cancelled.h"
#include "platform/FolderLock.h"
#include "platform/Shell.h"
#include "install/StagedPlacement.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

constexpr double kCopyTimeout = 1800;
// The password prompt stays open as long as the user needs; only a stop ends it.
constexpr double kNoTimeLimit = 0;

void refuseWhileRunning(const StagedPlacement& placement) {
  for (const std::string& id : productBundleIDs()) {
    if (isRunning(id)) throw InstallError::runningApp(placement.destination.filename().string());
  }
}

// On one file system a bundle of the installer's own moves into its staging place at once.
bool movedIntoStaging(const StagedPlacement& placement) {
  std::error_code error;
  fs::rename(placement.source, placement.staging, error);
  return !error;  // EXDEV and the like: it is copied instead
}

// A copy tool's copy into the staging folder; a failed or stopped one is removed.
void copyIntoStaging(const ToolTable& tools, const StagedPlacement& placement, stop_token stop) {
  Shell::Output copied;
  try {
    copied =
        Shell::run(tools.copy.path,
                   tools.copy.arguments({placement.source.string(), placement.staging.string()}),
                   Shell::toolEnvironment(tools.copy.passedVariables), kCopyTimeout, stop);
  } catch (const Shell::TimedOut&) {
    removeHiddenCopy(placement.staging);
    throw InstallError::copyFailed("拷贝在 " + std::to_string(int(kCopyTimeout)) + " 秒内没有结束");
  } catch (...) {
    removeHiddenCopy(placement.staging);
    throw;
  }
  if (copied.status != 0) {
    removeHiddenCopy(placement.staging);
    throw InstallError::copyFailed(copied.stderr);
  }
}

// The staging folder was made before the copy, so that it is held from the start: it gets the
// source's mode, as a folder the copy tool made itself would.
void takeSourceMode(int staging, const StagedPlacement& placement) {
  struct stat info {};
  if (staging >= 0 && ::lstat(placement.source.c_str(), &info) == 0) ::fchmod(staging, info.st_mode & 07777);
}

void placeDirectly(const ToolTable& tools, const StagedPlacement& placement, bool sourceIsDisposable,
                   stop_token stop) {
  sweepStaleSiblings(placement.destination);
  // The new copy is held from before it bears its hidden name until it is in place: that lock
  // is what tells a sweep that its owner is at work.
  OwnedDescriptor held;
  if (sourceIsDisposable) held = holdCopy(placement.source);
  if (held.get() < 0 || !movedIntoStaging(placement)) {
    held = makeHeldCopy(placement.staging);
    copyIntoStaging(tools, placement, stop);
    takeSourceMode(held.get(), placement);
  }
  // The last moment at which a cancel still leaves everything as it was.
  if (stop.stop_requested()) {
    removeHiddenCopy(placement.staging);
    throw Cancelled(kInstallCancelledText);
  }
  swapIn(placement);
}

bool userDismissedPrompt(const ElevationTool& elevation, const Shell::Output& out) {
  return out.stderr.find("-128") != std::string::npos ||
         out.stderr.find("User canceled") != std::string::npos ||
         (elevation.dismissedStatus && out.status == *elevation.dismissedStatus);
}

void placeWithPrivilege(const ToolTable& tools, const StagedPlacement& placement,
                        stop_token stop) {
  // The script's first act as root is to leave this mark: the password has been given, and a
  // cancel can no longer stop it (on macOS, ending osascript then would only lose its result).
  const fs::path started = placement.source.parent_path() / ".administrator-started";
  std::error_code ignored;
  fs::remove(started, ignored);
  const std::vector<fs::path> stale = staleSiblings(placement.destination);
  const std::string script = placementScript(tools, placement, stale, started);
  const ElevationTool& elevation = tools.elevation;
  const std::string operand =
      elevation.form == ElevationForm::appleScriptStatement ? appleScriptStatement(script) : script;
  const Shell::Output out =
      Shell::run(elevation.command.path, elevation.command.arguments({operand}),
                 Shell::toolEnvironment(elevation.command.passedVariables), kNoTimeLimit, std::move(stop), -1,
                 [&started] {
                   std::error_code error;
                   return !fs::exists(started, error);
                 });
  fs::remove(started, ignored);
  if (out.status == 0) {
    reportRemainingCopies(stale);
    return;
  }
  if (userDismissedPrompt(elevation, out)) throw Cancelled(kInstallCancelledText);
  throw InstallError::permissionDenied(out.stderr.empty() ? "提权被拒绝" : out.stderr);
}

}  // namespace

const std::vector<std::string>& productBundleIDs() {
  static const std::vector<std::string> ids{"com.orvanta.desktop", "com.velmora.desktop"};
  return ids;
}

void install(const InstallPlan& plan, const std::function<void(double)>& progress,
             stop_token stop) {
  const StagedPlacement placement = stagedPlacement(plan);
  if (stop.stop_requested()) throw Cancelled(kInstallCancelledText);
  // One placement into a folder at a time, across installers: another one's hidden copy is
  // never swept or swapped in half made; this one waits for it, then places.
  const FolderLock lock = FolderLock::acquire(placementLockFolder(placement.destination), stop);
  refuseWhileRunning(placement);
  if (stop.stop_requested()) throw Cancelled(kInstallCancelledText);
  const auto tools = toolTable();
  if (plan.needsPrivilege) {
    placeWithPrivilege(*tools, placement, std::move(stop));
  } else {
    placeDirectly(*tools, placement, plan.extractedAppIsDisposable, std::move(stop));
  }
  if (progress) progress(1.0);
}

}  // namespace velmora::Installer
