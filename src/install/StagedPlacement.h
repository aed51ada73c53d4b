#pragma once

#include <filesystem>
#include <vector>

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

// Absolute paths for the plan, with sibling names no other placement uses: they carry this
// process's number, so that whose they are can be told later.
StagedPlacement stagedPlacement(const InstallPlan& plan);

// The hidden copies ".<name>.incoming-…" and ".<name>.previous-…" beside the destination that
// an earlier placement left behind: those whose process has ended (it crashed, or could not
// remove them), this process's own, and those that name no process. A copy whose process still
// runs is not stale. Call it while holding the placement lock of the destination's folder.
std::vector<std::filesystem::path> staleSiblings(const std::filesystem::path& destination);

// Removes staleSiblings(destination).
void sweepStaleSiblings(const std::filesystem::path& destination);

// The folder a placement into `destination` locks: the destination's folder, or the nearest
// one above it that exists.
std::filesystem::path placementLockFolder(const std::filesystem::path& destination);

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
