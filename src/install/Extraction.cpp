#include <cstdlib>
#include <system_error>

#include "install/Installer.h"
#include "install/StreamingUnpacker.h"
#include "install/Unpacking.h"
#include "platform/AsciiText.h"
#include "platform/TreeRemoval.h"

namespace velmora::Installer {
namespace fs = std::filesystem;
namespace {

// The part after the last dot of the last path component, ASCII letters in lower case.
std::string lowerCaseExtension(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const auto dot = name.rfind('.');
  return asciiLowercased(dot == std::string::npos ? "" : name.substr(dot + 1));
}

// Unknown when the package cannot be looked at; tar then says what is wrong with it.
std::int64_t sizeOf(const fs::path& archive) {
  std::error_code error;
  const auto size = fs::file_size(archive, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

fs::path applicationsDir() {
  const char* configured = std::getenv("VELMORA_TARGET_DIR");
  return configured && *configured ? fs::path(configured) : fs::path("/Applications");
}

InstallPlan extract(const fs::path& archive, const fs::path& workDir, HostArch expectedArch,
                    std::stop_token stop) {
  const std::string extension = lowerCaseExtension(archive);
  if (extension != "xz" && extension != "txz") {
    throw InstallError::extractFailed("包格式是 ." + extension +
                                      "，本安装器只处理 tar.xz。请确认服务端发布的是 tar.xz "
                                      "产物（dmg 需要另行挂载）。");
  }
  fs::create_directories(workDir);
  const fs::path extracted = workDir / "extracted";
  removeTree(extracted);
  fs::create_directories(extracted);

  unpackArchive(archive, extracted, unpackLimit(sizeOf(archive), extracted), stop);
  InstallPlan plan = inspectUnpacked(extracted, expectedArch, std::move(stop));
  plan.extractedAppIsDisposable = true;
  return plan;
}

InstallPlan finishExtraction(StreamingUnpacker& unpacker, HostArch expectedArch, std::stop_token stop) {
  unpacker.finish();
  InstallPlan plan = inspectUnpacked(unpacker.folder(), expectedArch, std::move(stop));
  plan.extractedAppIsDisposable = true;
  return plan;
}

}  // namespace velmora::Installer
