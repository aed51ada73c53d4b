#include "install/Installer.h"
#include "platform/PropertyList.h"

namespace velmora::Installer {

std::filesystem::path mainExecutableURL(const std::filesystem::path& bundle) {
  const auto name = readPropertyListText(bundle / "Contents" / "Info.plist", "CFBundleExecutable");
  if (!name) throw InstallError::appNotFoundInArchive();
  // Appended as text: a name that starts with "/" stays inside the bundle's MacOS folder.
  return std::filesystem::path((bundle / "Contents" / "MacOS").string() + "/" + *name);
}

}  // namespace velmora::Installer
