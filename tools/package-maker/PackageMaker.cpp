#include "PackageMaker.h"

#include <plist/plist.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "install/Shell.h"
#include "platform/TemporaryDirectory.h"

namespace velmora::fixtures {
namespace fs = std::filesystem;
namespace {

void writeBytes(const fs::path& file, const char* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

struct PackedTree {
  std::vector<std::string> topEntries;
  fs::path bundle;  // relative to the tree's root
};

PackedTree treeFor(PackageLayout layout) {
  switch (layout) {
    case PackageLayout::standard:
      return {{"Velmora.app", "README.txt"}, "Velmora.app"};
    case PackageLayout::noBundle:
      return {{"Velmora", "README.txt"}, "Velmora"};
    case PackageLayout::nestedBundle:
      return {{"Velmora"}, "Velmora/Velmora.app"};
    case PackageLayout::upperCaseSuffix:
      return {{"Velmora.APP", "README.txt"}, "Velmora.APP"};
  }
  throw std::logic_error("unknown package layout");
}

}  // namespace

void writeInfoPlist(const fs::path& file, const std::map<std::string, std::string>& entries,
                    PlistFormat format) {
  const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
  for (const auto& [key, value] : entries) {
    plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
  }
  char* data = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::xml) {
    plist_to_xml(dict.get(), &data, &length);
    const std::unique_ptr<char, decltype(&plist_to_xml_free)> owned(data, &plist_to_xml_free);
    writeBytes(file, data, length);
  } else {
    plist_to_bin(dict.get(), &data, &length);
    const std::unique_ptr<char, decltype(&plist_to_bin_free)> owned(data, &plist_to_bin_free);
    writeBytes(file, data, length);
  }
}

void writeBundle(const fs::path& bundle, const BundleRecipe& recipe) {
  const fs::path contents = bundle / "Contents";
  fs::create_directories(contents / "MacOS");
  if (recipe.defect != BundleDefect::noInfoPlist) {
    std::map<std::string, std::string> entries{
        {"CFBundleIdentifier", recipe.executable.identifier},
        {"CFBundleName", "Velmora"},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleShortVersionString", recipe.version},
        {"CFBundleVersion", recipe.version},
    };
    if (recipe.defect != BundleDefect::noExecutableEntry) {
      entries["CFBundleExecutable"] = recipe.executableName;
    }
    writeInfoPlist(contents / "Info.plist", entries, recipe.plist);
  }
  if (recipe.defect != BundleDefect::noExecutable) {
    const fs::path executable = contents / "MacOS" / recipe.executableName;
    const auto image = machOExecutable(recipe.executable);
    writeBytes(executable, reinterpret_cast<const char*>(image.data()), image.size());
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
}

void makePackage(const fs::path& archive, const PackageRecipe& recipe) {
  const TemporaryDirectory scratch("velmora-package-");
  const PackedTree tree = treeFor(recipe.layout);
  writeBundle(scratch.path() / tree.bundle, recipe.bundle);
  const std::string readme = "Velmora " + recipe.bundle.version + "\n";
  writeBytes(scratch.path() / "README.txt", readme.data(), readme.size());

  std::vector<std::string> args{"-cJf", fs::absolute(archive).string(), "-C",
                                scratch.path().string(), "--"};
  args.insert(args.end(), tree.topEntries.begin(), tree.topEntries.end());
  const auto tar = Shell::run("/usr/bin/tar", args, 300);
  if (tar.status != 0)
    throw std::runtime_error("tar could not pack " + archive.string() + ": " + tar.stderr);
}

void writeCorruptPackage(const fs::path& archive) {
  const std::string junk = "this is not an xz stream, nor a tar archive\n";
  writeBytes(archive, junk.data(), junk.size());
}

}  // namespace velmora::fixtures
