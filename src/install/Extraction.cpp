#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "install/Installer.h"
#include "install/Shell.h"
#include "platform/AsciiText.h"
#include "platform/ToolTable.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// Not enforced by the runner; stated so that a runner that does enforce them stays generous.
constexpr double kTarTimeout = 900;
constexpr double kLipoTimeout = 60;

// The part after the last dot of the last path component, ASCII letters in lower case.
std::string lowerCaseExtension(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const auto dot = name.rfind('.');
  return asciiLowercased(dot == std::string::npos ? "" : name.substr(dot + 1));
}

// Asked of the file system with the effective user's rights: a read-only file system is not
// writable even for root, a missing folder is not writable at all.
bool isWritable(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string lipoArch(const fs::path& executable) {
  const auto tools = toolTable();
  const auto out =
      Shell::run(tools->lipo.path, tools->lipo.arguments({executable.string()}), kLipoTimeout);
  if (out.status != 0) throw InstallError::extractFailed("lipo 无法读取架构");
  return std::string(trimmedWhiteSpace(out.stdout));
}

fs::path firstBundleIn(const fs::path& folder) {
  constexpr std::string_view suffix = ".app";
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) return entry.path();
  }
  throw InstallError::appNotFoundInArchive();
}

}  // namespace

fs::path applicationsDir() {
  const char* configured = std::getenv("VELMORA_TARGET_DIR");
  return configured && *configured ? fs::path(configured) : fs::path("/Applications");
}

InstallPlan extract(const fs::path& archive, const fs::path& workDir, HostArch expectedArch) {
  const std::string extension = lowerCaseExtension(archive);
  if (extension != "xz" && extension != "txz") {
    throw InstallError::extractFailed("包格式是 ." + extension +
                                      "，本安装器只处理 tar.xz。请确认服务端发布的是 tar.xz "
                                      "产物（dmg 需要另行挂载）。");
  }
  fs::create_directories(workDir);
  const fs::path extracted = workDir / "extracted";
  std::error_code ignored;
  fs::remove_all(extracted, ignored);
  fs::create_directories(extracted);

  const auto tools = toolTable();
  const auto tar =
      Shell::run(tools->tar.path,
                 tools->tar.arguments({archive.string(), "-C", extracted.string()}), kTarTimeout);
  if (tar.status != 0) {
    throw InstallError::extractFailed(
        tar.stderr.empty() ? "tar 退出码 " + std::to_string(tar.status) : tar.stderr);
  }

  const fs::path bundle = firstBundleIn(extracted);
  const std::string archs = lipoArch(mainExecutableURL(bundle));
  const std::string expected = lipoName(expectedArch);
  if (archs.find(expected) == std::string::npos) throw InstallError::archMismatch(expected, archs);

  return InstallPlan{
      .extractedApp = bundle,
      .destinationApp = applicationsDir() / bundle.filename(),
      .needsPrivilege = !isWritable(applicationsDir()),
  };
}

}  // namespace velmora::Installer
