#include "install/StagedPlacement.h"

#include <string>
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
  fs::path absolute = fs::absolute(path).lexically_normal();
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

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
    std::error_code ignored;
    fs::rename(placement.previous, placement.destination, ignored);
    removeTree(placement.staging);
    throw;
  }
  // The new copy is in place: a leftover of the old one does not undo that.
  removeTree(placement.previous);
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

void sweepStaleSiblings(const fs::path& destination) {
  const fs::path absolute = absoluteBundlePath(destination);
  const std::string name = absolute.filename().string();
  const std::string prefixes[] = {"." + name + ".incoming-", "." + name + ".previous-"};
  std::vector<fs::path> stale;
  std::error_code error;
  for (fs::directory_iterator it(absolute.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    for (const auto& prefix : prefixes) {
      if (entry.size() > prefix.size() && entry.starts_with(prefix)) stale.push_back(it->path());
    }
  }
  for (const auto& path : stale) removeTree(path);
}

void swapIn(const StagedPlacement& placement, SwapMethod method) {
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
