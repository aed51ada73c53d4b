#pragma once

#include <cstdint>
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

// Something planted in a package on purpose, to see that the installer refuses or tames it.
enum class Hostility {
  none,
  fifoInfoPlist,       // Contents/Info.plist is a FIFO
  infoPlistToDevZero,  // Contents/Info.plist is a symbolic link to /dev/zero
  hugeInfoPlist,       // a well-formed Info.plist of more than 1 MiB
  bundleSymlink,       // the top-level Velmora.app is a symbolic link to `target`
  escapingSymlink,     // Contents/Resources/escape -> ../../.. (out of the bundle)
  absoluteSymlink,     // Contents/Resources/system -> /etc
  executableSymlink,   // Contents/MacOS/<executable> links to a Mach-O in Contents/Resources
  climbingExecutable,  // CFBundleExecutable "../../../helper", a Mach-O "helper" at the top
  strayMember,         // one more member, named `target` verbatim ("../x", "/abs/x")
  deviceNode,          // Contents/Resources/null, a character device (making it needs root)
  setIdFiles,          // setuid executable, setgid folder, world-writable file; owner 4321
  bomb,                // Contents/Resources/zeros: `bombBytes` zero bytes, a few KB packed
  deepBomb,            // the same zeros below folders that make a member name of kDeepMemberName
  deepInfoPlist,       // a binary Info.plist of `plistLevels` arrays, each inside the one before
};

// The length of the deep bomb's member name: just within what tar takes (4095), so that its
// absolute path passes PATH_MAX (4096) wherever it is unpacked.
inline constexpr std::size_t kDeepMemberName = 4090;

struct PackageRecipe {
  BundleRecipe bundle;
  PackageLayout layout = PackageLayout::standard;
  Hostility hostility = Hostility::none;
  std::string target;  // bundleSymlink: where it points; strayMember: the member's name
  std::uint64_t bombBytes = 96 * 1024 * 1024;
  std::uint64_t plistLevels = 110000;
};

// The owner and group that a setIdFiles package names for all its members.
inline constexpr unsigned kForeignOwner = 4321;

// A property list of text entries, XML or binary.
void writeInfoPlist(const std::filesystem::path& file,
                    const std::map<std::string, std::string>& entries, PlistFormat format);

// A binary property list of `levels` arrays, each holding the next; the innermost is empty.
std::string nestedBinaryPlist(std::uint64_t levels);

// bundle/Contents/Info.plist and bundle/Contents/MacOS/<executable>, flawed as the recipe asks.
void writeBundle(const std::filesystem::path& bundle, const BundleRecipe& recipe);

// Writes the package with `tar -cJf` (xz, whatever the archive's name says). A deviceNode
// package needs root; without it this throws std::runtime_error.
void makePackage(const std::filesystem::path& archive, const PackageRecipe& recipe);

// A file that claims to be a package but is neither xz nor tar.
void writeCorruptPackage(const std::filesystem::path& archive);

}  // namespace velmora::fixtures
