#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "MachOImage.h"

// Test packages made from scratch: a Velmora.app with an Info.plist and a minimal Mach-O
// main executable, packed with tar and xz, and the broken variants the installer must refuse.
namespace velmora::fixtures {

enum class PlistFormat { xml, binary };

// What is wrong with a bundle on purpose.
enum class BundleDefect { none, noInfoPlist, noExecutableEntry, noExecutable };

struct BundleRecipe {
  ExecutableRecipe executable;
  PlistFormat plist = PlistFormat::xml;
  std::string executableName = "Velmora";
  std::string version = "2.0.33";
  BundleDefect defect = BundleDefect::none;
};

// Where the bundle sits in the package.
enum class PackageLayout {
  standard,         // Velmora.app and README.txt at the top
  noBundle,         // the same tree in a folder named Velmora, and README.txt
  nestedBundle,     // Velmora/Velmora.app
  upperCaseSuffix,  // Velmora.APP and README.txt
};

struct PackageRecipe {
  BundleRecipe bundle;
  PackageLayout layout = PackageLayout::standard;
};

// A property list of text entries, XML or binary.
void writeInfoPlist(const std::filesystem::path& file,
                    const std::map<std::string, std::string>& entries, PlistFormat format);

// bundle/Contents/Info.plist and bundle/Contents/MacOS/<executable>, flawed as the recipe asks.
void writeBundle(const std::filesystem::path& bundle, const BundleRecipe& recipe);

// Writes the package with `tar -cJf` (xz, whatever the archive's name says).
void makePackage(const std::filesystem::path& archive, const PackageRecipe& recipe);

// A file that claims to be a package but is neither xz nor tar.
void writeCorruptPackage(const std::filesystem::path& archive);

}  // namespace velmora::fixtures
