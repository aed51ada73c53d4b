/*
 * Swaps a finished application copy into its destination and clears away hidden copies that
 * earlier runs left beside it. The paths come from stagedPlacement(), the staging folder can be
 * made and locked with makeHeldCopy(), and swapIn() does the move, by one exchange or by two
 * renames. No state is kept in memory between calls: names in the destination's folder say what a
 * copy is, and the lock on each copy's folder says whether it is in use. The sweep finds copies by
 * the same two name patterns that stagedPlacement() builds, so the patterns must change together.
 */
#include "install/StagedPlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FolderEntries.h"
#include "platform/FolderLock.h"
#include "platform/PathExchange.h"
#include "platform/Trace.h"
#include "platform/Uuid.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Absolute, without a trailing separator, so that the last component is the bundle's name.
fs::path absoluteBundlePath(const fs::path& path) {
  fs::path absolute = fs::absolute(path).lexically_normal();
  // Normalising keeps a trailing separator as an empty filename: "/a/X.app/" has none, so its
  // parent "/a/X.app" is taken, while "/a/X.app" is returned as it is.
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

// The link itself is examined, so a dangling one counts as present. So does a path whose status
// cannot be read, since only not_found means absent.
bool existsOrDangles(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

void twoRenames(const StagedPlacement& placement) {
  try {
    fs::rename(placement.destination, placement.previous);
  } catch (...) {
    removeHiddenCopy(placement.staging);
    throw;
  }
  try {
    fs::rename(placement.staging, placement.destination);
  } catch (...) {
    // The way back has its own error code, so a failure here cannot replace the exception that is
    // rethrown below.
    std::error_code ignored;
    fs::rename(placement.previous, placement.destination, ignored);
    removeHiddenCopy(placement.staging);
    throw;
  }
  // The new copy is in place: a leftover of the old one does not undo that.
  removeHiddenCopy(placement.previous);
}

std::error_code lastError() { return {errno, std::generic_category()}; }

void traceLeftover(const fs::path& copy, const std::error_code& error) {
  const auto log = Trace::environmentPath("VELMORA_LOG");
  if (!log) return;
  const std::string reason = error ? "（" + error.message() + "）" : "";
  Trace::log("placement     : 隐藏副本无法删除 " + copy.string() + reason, log);
}

// A sweep may remove only `unheld`; `unchecked` means the lock could not be determined, so that
// copy is reported and left alone.
enum class Copy { unheld, held, unchecked, vanished };

// Whether someone holds the hidden copy `name` of `folder`; when nobody does, `lock` holds it
// for the caller from then on. What is no folder (a link, a file) is nobody's copy.
Copy copyState(int folder, const std::string& name, OwnedDescriptor& lock, std::error_code& error) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = lastError();
    return errno == ENOENT ? Copy::vanished : Copy::unchecked;
  }
  // Returns without opening anything, so `lock` stays empty for a link or a file.
  if (!S_ISDIR(info.st_mode)) return Copy::unheld;
  lock.reset(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.get() >= 0 && lockFolderNow(lock.get())) return Copy::unheld;
  error = lastError();
  // Only a folder that was opened and then refused the lock with EWOULDBLOCK is held; a failed
  // open or another lock error proves nothing about an owner.
  return lock.get() >= 0 && errno == EWOULDBLOCK ? Copy::held : Copy::unchecked;
}

using CopyVisit = std::function<void(int folder, const std::string& name, const fs::path& path)>;

// Each hidden copy beside the destination, by the folder's descriptor and the copy's name.
void forEachHiddenCopy(const fs::path& destination, const CopyVisit& visit) {
  const fs::path absolute = absoluteBundlePath(destination);
  const fs::path parent = absolute.parent_path();
  const std::string name = absolute.filename().string();
  const std::string prefixes[] = {"." + name + ".incoming-", "." + name + ".previous-"};
  const OwnedDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return;  // a folder still to be made holds no copies
  for (const std::string& entry : folderEntryNames(folder.get())) {
    for (const auto& prefix : prefixes) {
      // For "X.app" this matches ".X.app.incoming-12-ab" but not the bare ".X.app.incoming-",
      // which has no tag after the prefix.
      if (entry.size() > prefix.size() && entry.starts_with(prefix)) visit(folder.get(), entry, parent / entry);
    }
  }
}

}  // namespace

StagedPlacement stagedPlacement(const InstallPlan& plan) {
  const fs::path destination = absoluteBundlePath(plan.destinationApp);
  const std::string name = destination.filename().string();
  // Both hidden names share one tag, so the staging and previous copies of a placement can be
  // matched up.
  const std::string tag = std::to_string(::getpid()) + "-" + makeUuid();
  return StagedPlacement{
      .source = absoluteBundlePath(plan.extractedApp),
      .staging = destination.parent_path() / ("." + name + ".incoming-" + tag),
      .destination = destination,
      .previous = destination.parent_path() / ("." + name + ".previous-" + tag),
  };
}

OwnedDescriptor holdCopy(const fs::path& folder) {
  OwnedDescriptor held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() >= 0 && !lockFolderNow(held.get())) held.reset();
  return held;
}

OwnedDescriptor makeHeldCopy(const fs::path& folder) {
  // mkdir fails on a name that already exists, so a folder made by someone else is never taken
  // over as a new copy.
  if (::mkdir(folder.c_str(), 0700) != 0) return {};
  return holdCopy(folder);
}

std::vector<fs::path> staleSiblings(const fs::path& destination) {
  std::vector<fs::path> stale;
  forEachHiddenCopy(destination, [&](int folder, const std::string& name, const fs::path& path) {
    OwnedDescriptor lock;
    std::error_code ignored;
    // `lock` lasts only for this visit, so the list tells what was unheld at that moment and
    // reserves nothing.
    if (copyState(folder, name, lock, ignored) == Copy::unheld) stale.push_back(path);
  });
  return stale;
}

std::vector<RemovalReport::Leftover> sweepStaleSiblings(const fs::path& destination) {
  std::vector<RemovalReport::Leftover> left;
  forEachHiddenCopy(destination, [&](int folder, const std::string& name, const fs::path& path) {
    OwnedDescriptor lock;
    std::error_code error;
    const Copy state = copyState(folder, name, lock, error);
    if (state == Copy::held || state == Copy::vanished) return;
    if (state == Copy::unheld) {
      // Removed while this run holds it: nobody can take it up meanwhile.
      const RemovalReport removal = removeTreeAt(folder, name, path);
      if (removal.complete()) return;
      error = removal.leftovers.front().error;
    }
    left.push_back({path, error});
    traceLeftover(path, error);
  });
  return left;
}

void removeHiddenCopy(const fs::path& copy) {
  const RemovalReport removal = removeTree(copy);
  if (!removal.complete()) traceLeftover(copy, removal.leftovers.front().error);
}

std::vector<fs::path> reportRemainingCopies(const std::vector<fs::path>& copies) {
  std::vector<fs::path> remaining;
  for (const auto& copy : copies) {
    if (!existsOrDangles(copy)) continue;
    remaining.push_back(copy);
    traceLeftover(copy, {});
  }
  return remaining;
}

// With only "/a" existing, "/a/b/X.app" gives "/a/b" and then "/a"; the climb ends at the root at
// the latest.
fs::path placementLockFolder(const fs::path& destination) {
  fs::path folder = absoluteBundlePath(destination).parent_path();
  std::error_code error;
  while (!fs::is_directory(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

void swapIn(const StagedPlacement& placement, SwapMethod method) {
  if (!existsOrDangles(placement.destination)) {
    try {
      fs::rename(placement.staging, placement.destination);
    } catch (...) {
      removeHiddenCopy(placement.staging);
      throw;
    }
    return;
  }
  // Held before it takes a hidden name, so that no sweep ever sees it there unheld.
  const OwnedDescriptor earlier = holdCopy(placement.destination);
  if (method == SwapMethod::exchange) {
    bool exchanged = false;
    try {
      exchanged = exchangePaths(placement.staging, placement.destination);
    } catch (...) {
      removeHiddenCopy(placement.staging);
      throw;
    }
    // A false result falls through to the two renames, with the new copy still under the staging
    // name.
    if (exchanged) {
      // The staging name now holds the earlier installation.
      removeHiddenCopy(placement.staging);
      return;
    }
  }
  twoRenames(placement);
}

}  // namespace velmora
