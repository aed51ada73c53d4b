#include "platform/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FolderEntries.h"
#include "platform/OwnedDescriptor.h"
#include "platform/Trace.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kTracedLeftovers = 20;

std::error_code lastError() { return {errno, std::generic_category()}; }

// Everything goes through descriptors of the folders above and never follows a symbolic link,
// so a link swapped in meanwhile cannot lead the removal elsewhere.
void removeEntry(int parent, const std::string& name, const fs::path& shown,
                 const BeforeOpeningFolder& beforeOpening, RemovalReport& report) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) report.leftovers.push_back({shown, lastError()});
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      report.leftovers.push_back({shown, lastError()});
    }
    return;
  }
  if (beforeOpening) beforeOpening(shown);
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    // Failing here is not final: privileges may allow the removal anyway.
    ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  const std::size_t before = report.leftovers.size();
  {
    const OwnedDescriptor folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0) {
      for (const auto& child : folderEntryNames(folder.get())) {
        removeEntry(folder.get(), child, shown / child, beforeOpening, report);
      }
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    // A folder left non-empty by its own leftovers adds nothing to what they already say.
    if (report.leftovers.size() == before || errno != ENOTEMPTY) {
      report.leftovers.push_back({shown, lastError()});
    }
  }
}

void trace(const RemovalReport& report) {
  const auto log = Trace::environmentPath("VELMORA_LOG");
  if (!log || report.complete()) return;
  std::size_t traced = 0;
  for (const auto& leftover : report.leftovers) {
    if (traced++ == kTracedLeftovers) {
      Trace::log("cleanup       : 另有 " +
                     std::to_string(report.leftovers.size() - kTracedLeftovers) + " 项无法删除",
                 log);
      break;
    }
    Trace::log("cleanup       : 无法删除 " + leftover.path.string() + "（" +
                   leftover.error.message() + "）",
               log);
  }
}

}  // namespace

RemovalReport removeTree(const fs::path& path, const BeforeOpeningFolder& beforeOpening) {
  RemovalReport report;
  fs::path target = path.lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  const bool stepsUp =
      std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
  if (stepsUp || target.filename() == "." || target.empty()) {
    // "x/.." names a folder above x: a slip that must not remove it.
    report.leftovers.push_back({path, std::make_error_code(std::errc::invalid_argument)});
    trace(report);
    return report;
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const OwnedDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno != ENOENT) report.leftovers.push_back({target, lastError()});
  } else {
    removeEntry(folder.get(), target.filename().string(), target, beforeOpening, report);
  }
  trace(report);
  return report;
}

RemovalReport removeTreeAt(int parent, const std::string& name, const fs::path& shown) {
  RemovalReport report;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    report.leftovers.push_back({shown, std::make_error_code(std::errc::invalid_argument)});
  } else {
    removeEntry(parent, name, shown, {}, report);
  }
  trace(report);
  return report;
}

}  // namespace velmora
