/*
 * Names the hidden siblings a placement works through, finds and removes those left by earlier
 * runs, and puts a finished copy in the destination's place. stagedPlacement writes the process
 * number into each sibling's name and staleSiblings reads it back through ownerOf, so the name
 * format must change in both together. swapIn prefers one exchange and falls back to twoRenames,
 * the only user of `previous`.
 */
#include "install/StagedPlacement.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/PathExchange.h"
#include "platform/TreeRemoval.h"
#include "platform/Uuid.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Absolute, without a trailing separator, so that the last component is the bundle's name.
fs::path absoluteBundlePath(const fs::path& path) {
  // "/Applications/X.app/" keeps its trailing slash when normalized and so has no filename;
  // parent_path then yields "/Applications/X.app". Links are not resolved.
  fs::path absolute = fs::absolute(path).lexically_normal();
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

// Does not follow a link, so a dangling one counts as present, as does a path whose status cannot
// be read.
bool existsOrDangles(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

void twoRenames(const StagedPlacement& placement) {
  try {
    fs::rename(placement.destination, placement.previous);
  } catch (...) {
    removeTree(placement.staging);
    throw;
  }
  try {
    fs::rename(placement.staging, placement.destination);
  } catch (...) {
    // A separate error code keeps a failed move back from replacing the original exception, which
    // is rethrown below.
    std::error_code ignored;
    fs::rename(placement.previous, placement.destination, ignored);
    removeTree(placement.staging);
    throw;
  }
  // The new copy is in place: a leftover of the old one does not undo that.
  removeTree(placement.previous);
}

// The process number at the start of a sibling's tag ("<pid>-<UUID>"); nothing for a tag that
// has none (an older installer's).
std::optional<pid_t> ownerOf(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(tag.data(), tag.data() + dash, pid);
  // "812-…" gives 812, while "1F3A-…" stops at the F and names no process. Zero and negative
  // numbers are refused because kill would take them for process groups.
  if (error != std::errc() || end != tag.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else.
bool isRunningProcess(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

StagedPlacement stagedPlacement(const InstallPlan& plan) {
  const fs::path destination = absoluteBundlePath(plan.destinationApp);
  const std::string name = destination.filename().string();
  const std::string tag = std::to_string(::getpid()) + "-" + makeUuid();
  // Process 812 placing X.app stages in ".X.app.incoming-812-<UUID>". Both siblings share the
  // destination's folder, so the later renames stay within it.
  return StagedPlacement{
      .source = absoluteBundlePath(plan.extractedApp),
      .staging = destination.parent_path() / ("." + name + ".incoming-" + tag),
      .destination = destination,
      .previous = destination.parent_path() / ("." + name + ".previous-" + tag),
  };
}

std::vector<fs::path> staleSiblings(const fs::path& destination) {
  const fs::path absolute = absoluteBundlePath(destination);
  const std::string name = absolute.filename().string();
  const std::string prefixes[] = {"." + name + ".incoming-", "." + name + ".previous-"};
  std::vector<fs::path> stale;
  std::error_code error;
  // A folder that is missing or cannot be read gives an empty list; an error on the way ends the
  // listing with what was found so far.
  for (fs::directory_iterator it(absolute.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    for (const auto& prefix : prefixes) {
      if (entry.size() <= prefix.size() || !entry.starts_with(prefix)) continue;
      // Another installer still at work (one that does not take the lock) keeps its copies.
      const std::optional<pid_t> owner = ownerOf(std::string_view(entry).substr(prefix.size()));
      // This process's own copies count as stale, so a sweep has to run before the new staging
      // copy is made.
      if (owner && *owner != ::getpid() && isRunningProcess(*owner)) continue;
      stale.push_back(it->path());
    }
  }
  return stale;
}

void sweepStaleSiblings(const fs::path& destination) {
  for (const auto& path : staleSiblings(destination)) removeTree(path);
}

// With only /a existing, a destination of /a/b/X.app gives /a. The climb ends at the root at the
// latest, which has no relative part left.
fs::path placementLockFolder(const fs::path& destination) {
  fs::path folder = absoluteBundlePath(destination).parent_path();
  std::error_code error;
  while (!fs::is_directory(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

void swapIn(const StagedPlacement& placement, SwapMethod method) {
  // With nothing to replace, a single rename is enough for either method.
  if (!existsOrDangles(placement.destination)) {
    try {
      fs::rename(placement.staging, placement.destination);
    } catch (...) {
      removeTree(placement.staging);
      throw;
    }
    return;
  }
  if (method == SwapMethod::exchange) {
    bool exchanged = false;
    try {
      // A false result leads on to twoRenames, whereas an exception ends the placement and drops
      // the staged copy.
      exchanged = exchangePaths(placement.staging, placement.destination);
    } catch (...) {
      removeTree(placement.staging);
      throw;
    }
    if (exchanged) {
      // The staging name now holds the earlier installation.
      removeTree(placement.staging);
      return;
    }
  }
  twoRenames(placement);
}

}  // namespace velmora
