#pragma once

#include <filesystem>
#include <vector>

#include "install/InstallPlan.h"
#include "platform/OwnedDescriptor.h"
#include "platform/TreeRemoval.h"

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

// Absolute paths for the plan, with sibling names no other placement uses ("<PID>-<UUID>"). The
// number is only for whoever reads the folder: whether a copy's owner is still at work is told
// by the copy's lock, never by a process number, which another process may have by now.
StagedPlacement stagedPlacement(const InstallPlan& plan);

// The hidden copies ".<name>.incoming-…" and ".<name>.previous-…" beside a destination are
// each locked by their owner (an advisory lock on the copy's own folder) from before they bear
// that name until they are gone or in the destination's place; the lock ends with the owner,
// however it ends. A copy nobody holds is a leftover, whoever made it.

// The folder open and locked, as an owner holds its copy; nothing (-1) when it is no folder
// (a link is never followed), cannot be opened, or is held by someone else.
OwnedDescriptor holdCopy(const std::filesystem::path& folder);

// Makes the folder (no access for others until a copy into it sets the source's mode) and
// holds it as holdCopy() does; nothing when it cannot be made or locked. The moment between
// making and locking is covered by the placement lock, under which alone copies are swept.
OwnedDescriptor makeHeldCopy(const std::filesystem::path& folder);

// The hidden copies beside the destination that nobody holds: what a run that ended left
// behind, this process's earlier ones included. Entries that are no folder are nobody's copy
// and count too. Call it while holding the placement lock of the destination's folder.
std::vector<std::filesystem::path> staleSiblings(const std::filesystem::path& destination);

// Removes the hidden copies that nobody holds, each while holding its lock, through
// descriptors (never following a link). Returns those that stay all the same (could not be
// removed, or not even opened to see whether someone holds them), each with the reason, and
// traces each in VELMORA_LOG. Call it while holding the placement lock.
std::vector<RemovalReport::Leftover> sweepStaleSiblings(const std::filesystem::path& destination);

// Removes a hidden copy of this run's; one that stays is traced as the sweep traces its own.
void removeHiddenCopy(const std::filesystem::path& copy);

// Those of `copies` that are still there (the administrator's script could not remove them),
// traced as the sweep traces its own leftovers.
std::vector<std::filesystem::path> reportRemainingCopies(const std::vector<std::filesystem::path>& copies);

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
// one in, and moves the earlier one back if that fails. The earlier installation is held as a
// copy from before it takes a hidden name until it is removed. On failure the staged copy is removed
// and the file-system error thrown; the destination is then as it was.
void swapIn(const StagedPlacement& placement, SwapMethod method = SwapMethod::exchange);

}  // namespace velmora
