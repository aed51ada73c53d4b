#include "install/Installer.h"
#include "platform/PrintableText.h"
#include "platform/FileName.h"
#include "platform/PropertyList.h"

namespace velmora::Installer {

std::filesystem::path mainExecutableURL(const std::filesystem::path& bundle) {
  const auto name = readPropertyListText(bundle / "Contents" / "Info.plist", "CFBundleExecutable");
  if (!name) throw InstallError::appNotFoundInArchive();
  // Anything but a plain name could lead out of the bundle ("../../x", "/bin/sh").
  if (!isSingleFileName(*name)) {
    throw InstallError::extractFailed("Info.plist 的 CFBundleExecutable 不是单个文件名：" +
                                      printableText(*name));
  }
  return bundle / "Contents" / "MacOS" / *name;
}

}  // namespace velmora::Installer
