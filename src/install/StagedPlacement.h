#pragma once

#include <filesystem>

#include "install/InstallPlan.h"

namespace velmora {

// The paths of one placement. The new copy is made in `staging`, a hidden sibling of the
// destination, so that an earlier installation is touched only once the copy is complete;
// the earlier one waits in `previous` until the new one has taken its place.
struct StagedPlacement {
  std::filesystem::path source;
  std::filesystem::path staging;
  std::filesystem::path destination;
  std::filesystem::path previous;
};

// Absolute paths for the plan, with sibling names no other placement uses.
StagedPlacement stagedPlacement(const InstallPlan& plan);

}  // namespace velmora
