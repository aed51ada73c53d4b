#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "install/Installer.h"
#include "platform/Cancelled.h"
#include "platform/MachOArchitectures.h"
#include "platform/PrintableText.h"
#include "platform/StopToken.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// The mode an entry is placed with: the owner's bits as unpacked, read and execute for group
// and others wherever the owner has them (tar applied the installer's umask, which may have
// taken them), write for no one else, and never a set-ID or sticky bit.
mode_t placedMode(mode_t mode) {
  const mode_t owner = mode & S_IRWXU;
  const mode_t readAndExecute = owner & (S_IRUSR | S_IXUSR);
  return owner | readAndExecute >> 3 | readAndExecute >> 6;
}

// Asked of the file system with the effective user's rights: a read-only file system is not
// writable even for root, a missing folder is not writable at all.
bool isWritable(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

fs::file_type typeOf(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type();
}

// The path as the package names it, from the bundle's folder on ("Velmora.app/Contents/…").
std::string shown(const fs::path& path, const fs::path& bundle) {
  return printableText((bundle.filename() / path.lexically_relative(bundle)).string());
}

bool isWithin(const fs::path& path, const fs::path& folder) {
  const auto [inFolder, inPath] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return inFolder == folder.end();
}

// A link stays inside when its target is relative and leads to the bundle both as written and
// as the file system resolves it (a link inside may lead elsewhere through another link).
bool staysInside(const fs::path& link, const fs::path& target, const fs::path& bundle,
                 const fs::path& realBundle) {
  if (target.empty() || target.is_absolute()) return false;
  const fs::path written =
      (link.parent_path().lexically_relative(bundle) / target).lexically_normal();
  if (!written.empty() && *written.begin() == "..") return false;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(link, error);
  return !error && isWithin(resolved, realBundle);
}

// Every .app at the top must be a real folder; the first one found is the bundle.
fs::path firstBundleIn(const fs::path& folder) {
  constexpr std::string_view suffix = ".app";
  std::optional<fs::path> first;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(suffix)) continue;
    if (typeOf(entry.path()) != fs::file_type::directory) {
      throw InstallError::extractFailed("安装包顶层的 " + printableText(name) +
                                        " 不是真正的文件夹");
    }
    if (!first) first = entry.path();
  }
  if (!first) throw InstallError::appNotFoundInArchive();
  return *first;
}

void setPlacedMode(const fs::path& path, mode_t mode) {
  if ((mode & 07777) == placedMode(mode)) return;
  if (::chmod(path.c_str(), placedMode(mode)) != 0) {
    throw fs::filesystem_error("cannot change the mode", path,
                               std::error_code(errno, std::generic_category()));
  }
}

// Only folders, regular files and links that stay inside; modes made fit to place.
void checkBundleTree(const fs::path& bundle) {
  const fs::path realBundle = fs::canonical(bundle);
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) == 0) setPlacedMode(bundle, info.st_mode);
  for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
    const fs::path& path = entry.path();
    if (::lstat(path.c_str(), &info) != 0) {
      throw fs::filesystem_error("cannot inspect", path,
                                 std::error_code(errno, std::generic_category()));
    }
    if (S_ISLNK(info.st_mode)) {
      const fs::path target = fs::read_symlink(path);
      if (!staysInside(path, target, bundle, realBundle)) {
        throw InstallError::extractFailed("安装包里的符号链接指向包外：" + shown(path, bundle) +
                                          " -> " + printableText(target.string()));
      }
    } else if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
      setPlacedMode(path, info.st_mode);
    } else {
      throw InstallError::extractFailed(
          "安装包里有不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）：" +
          shown(path, bundle));
    }
  }
}

// The executable and the folders on its way are real, so that nothing reads it through a link.
// A missing one is left to the architecture read, which reports it.
void requireRegularExecutable(const fs::path& bundle, const fs::path& executable) {
  for (const fs::path& folder : {bundle / "Contents", bundle / "Contents" / "MacOS"}) {
    const auto type = typeOf(folder);
    if (type == fs::file_type::not_found) return;
    if (type != fs::file_type::directory) {
      throw InstallError::extractFailed("主程序所在的 " + shown(folder, bundle) +
                                        " 不是真正的文件夹");
    }
  }
  const auto type = typeOf(executable);
  if (type != fs::file_type::not_found && type != fs::file_type::regular) {
    throw InstallError::extractFailed("主程序不是包内的普通文件：" + shown(executable, bundle));
  }
}

// Read in process: lipo comes only with the developer tools, which a user's Mac lacks. Whatever
// the reader cannot take fails as lipo's refusal did, with its text.
std::string architecturesOf(const fs::path& executable, const stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled(kInstallCancelledText);
  try {
    return machOArchitectures(executable);
  } catch (const MalformedMachO&) {
  } catch (const std::system_error&) {
  }
  throw InstallError::extractFailed("lipo 无法读取架构");
}

}  // namespace

InstallPlan inspectUnpacked(const fs::path& extracted, HostArch expectedArch,
                            stop_token stop) {
  const fs::path bundle = firstBundleIn(extracted);
  checkBundleTree(bundle);
  const fs::path executable = mainExecutableURL(bundle);
  requireRegularExecutable(bundle, executable);
  const std::string archs = architecturesOf(executable, stop);
  const std::string expected = lipoName(expectedArch);
  if (archs.find(expected) == std::string::npos) throw InstallError::archMismatch(expected, archs);

  return InstallPlan{
      .extractedApp = bundle,
      .destinationApp = applicationsDir() / bundle.filename(),
      .needsPrivilege = !isWritable(applicationsDir()),
  };
}

}  // namespace velmora::Installer
