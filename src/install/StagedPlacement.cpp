#include "install/StagedPlacement.h"

#include "platform/Uuid.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Absolute, without a trailing separator, so that the last component is the bundle's name.
fs::path absoluteBundlePath(const fs::path& path) {
  fs::path absolute = fs::absolute(path).lexically_normal();
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

}  // namespace

StagedPlacement stagedPlacement(const InstallPlan& plan) {
  const fs::path destination = absoluteBundlePath(plan.destinationApp);
  const std::string name = destination.filename().string();
  const std::string tag = makeUuid();
  return StagedPlacement{
      .source = absoluteBundlePath(plan.extractedApp),
      .staging = destination.parent_path() / ("." + name + ".incoming-" + tag),
      .destination = destination,
      .previous = destination.parent_path() / ("." + name + ".previous-" + tag),
  };
}

}  // namespace velmora
