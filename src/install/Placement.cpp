#include <system_error>

#include "install/Installer.h"
#include "install/PlacementScript.h"
#include "install/Shell.h"
#include "install/StagedPlacement.h"
#include "platform/ToolTable.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// Not enforced by the runner; stated so that a runner that does enforce them stays generous.
constexpr double kCopyTimeout = 1800;
constexpr double kElevationTimeout = 3600;  // includes the time the password prompt is open

constexpr const char* kProductBundleIDs[] = {"com.orvanta.desktop", "com.velmora.desktop"};

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool existsOrDangles(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

void refuseWhileRunning(const StagedPlacement& placement) {
  for (const char* id : kProductBundleIDs) {
    if (isRunning(id)) throw InstallError::runningApp(placement.destination.filename().string());
  }
}

// Renames the staged copy into place; on failure the earlier installation returns.
void swapIn(const StagedPlacement& placement) {
  const bool hadEarlier = existsOrDangles(placement.destination);
  try {
    if (hadEarlier) fs::rename(placement.destination, placement.previous);
  } catch (...) {
    removeQuietly(placement.staging);
    throw;
  }
  try {
    fs::rename(placement.staging, placement.destination);
  } catch (...) {
    std::error_code ignored;
    if (hadEarlier) fs::rename(placement.previous, placement.destination, ignored);
    removeQuietly(placement.staging);
    throw;
  }
  // The new copy is in place: a leftover of the old one does not undo that.
  removeQuietly(placement.previous);
}

void placeDirectly(const ToolTable& tools, const StagedPlacement& placement) {
  Shell::Output copied;
  try {
    copied =
        Shell::run(tools.copy.path,
                   tools.copy.arguments({placement.source.string(), placement.staging.string()}),
                   kCopyTimeout);
  } catch (...) {
    removeQuietly(placement.staging);
    throw;
  }
  if (copied.status != 0) {
    removeQuietly(placement.staging);
    throw InstallError::copyFailed(copied.stderr);
  }
  swapIn(placement);
}

bool userDismissedPrompt(const ElevationTool& elevation, const Shell::Output& out) {
  return out.stderr.find("-128") != std::string::npos ||
         out.stderr.find("User canceled") != std::string::npos ||
         (elevation.dismissedStatus && out.status == *elevation.dismissedStatus);
}

void placeWithPrivilege(const ToolTable& tools, const StagedPlacement& placement) {
  const std::string script = placementScript(tools, placement);
  const ElevationTool& elevation = tools.elevation;
  const std::string operand =
      elevation.form == ElevationForm::appleScriptStatement ? appleScriptStatement(script) : script;
  const auto out =
      Shell::run(elevation.command.path, elevation.command.arguments({operand}), kElevationTimeout);
  if (out.status == 0) return;
  if (userDismissedPrompt(elevation, out)) throw InstallError::cancelled();
  throw InstallError::permissionDenied(out.stderr.empty() ? "提权被拒绝" : out.stderr);
}

}  // namespace

void install(const InstallPlan& plan, const std::function<void(double)>& progress) {
  const StagedPlacement placement = stagedPlacement(plan);
  refuseWhileRunning(placement);
  const auto tools = toolTable();
  if (plan.needsPrivilege) {
    placeWithPrivilege(*tools, placement);
  } else {
    placeDirectly(*tools, placement);
  }
  if (progress) progress(1.0);
}

}  // namespace velmora::Installer
