#include "install/Installer.h"
#include "platform/PrintableText.h"
#include "platform/FileName.h"
#include "platform/PropertyList.h"

namespace velmora::Installer {

std::filesystem::path mainExecutableURL(const std::filesystem::path& bundle) {
  std::optional<std::string> name;
  try {
    name = readPropertyListText(bundle / "Contents" / "Info.plist", "CFBundleExecutable");
  } catch (const PropertyListError& error) {
    // The bundle is there; what it says about itself cannot be read.
    throw InstallError::extractFailed("Info.plist 不是可读的属性列表：" + printableText(error.reason()));
  }
  if (!name) throw InstallError::extractFailed("Info.plist 里没有文本的 CFBundleExecutable");
  // Anything but a plain name could lead out of the bundle ("../../x", "/bin/sh").
  if (!isSingleFileName(*name)) {
    throw InstallError::extractFailed("Info.plist 的 CFBundleExecutable 不是单个文件名：" +
                                      printableText(*name));
  }
  return bundle / "Contents" / "MacOS" / *name;
}

}  // namespace velmora::Installer
