#pragma once

#include <filesystem>

#include "install/InstallPlan.h"

namespace velmora {

// The paths of one placement. The new copy is made in `staging`, a hidden sibling of the
// destination, so that an earlier installation is touched only once the copy is complete;
// where the earlier one cannot be swapped out in one step, it waits in `previous` until the new
// one has taken its place.
struct StagedPlacement {
  std::filesystem::path source;
  std::filesystem::path staging;
  std::filesystem::path destination;
  std::filesystem::path previous;
};

// Absolute paths for the plan, with sibling names no other placement uses.
StagedPlacement stagedPlacement(const InstallPlan& plan);

// Removes the hidden copies ".<name>.incoming-…" and ".<name>.previous-…" beside the
// destination that an earlier placement left behind (it crashed, or could not remove them).
void sweepStaleSiblings(const std::filesystem::path& destination);

enum class SwapMethod {
  exchange,  // one atomic swap where the file system can, otherwise twoRenames
  twoRenames,
};

// Puts the complete staged copy in the destination's place and removes the earlier
// installation. With an earlier installation, `exchange` swaps the two in one step, so the
// destination never goes missing; `twoRenames` moves the earlier one to `previous` and the new
// one in, and moves the earlier one back if that fails. On failure the staged copy is removed
// and the file-system error thrown; the destination is then as it was.
void swapIn(const StagedPlacement& placement, SwapMethod method = SwapMethod::exchange);

}  // namespace velmora
