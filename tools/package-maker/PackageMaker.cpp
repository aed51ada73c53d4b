/*
 * Packs an app bundle into an xz-compressed tar archive, either sound or with one chosen defect or
 * hostile part. makePackage works in a scratch folder: treeFor picks the names, writeBundle lays
 * out the bundle, and plant then alters it and may add top-level entries and tar options. That
 * order matters, because plant renames, replaces or changes the mode of what writeBundle made.
 * Only the names in topEntries reach the archive. Ordinary property lists go through libplist,
 * while the deeply nested one is put together byte by byte.
 */
#include "PackageMaker.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev; <sys/types.h> has it elsewhere
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/OwnedDescriptor.h"
#include "platform/Shell.h"
#include "platform/TemporaryDirectory.h"

namespace velmora::fixtures {
namespace fs = std::filesystem;
namespace {

void writeBytes(const fs::path& file, const char* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// tar is given topEntries by name, so a file written to the root but not listed here stays out of
// the archive.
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
      // README.txt is not listed, so this archive has a single top folder.
      return {{"Velmora"}, "Velmora/Velmora.app"};
    case PackageLayout::upperCaseSuffix:
      return {{"Velmora.APP", "README.txt"}, "Velmora.APP"};
  }
  throw std::logic_error("unknown package layout");
}

void writeExecutable(const fs::path& file, const ExecutableRecipe& recipe) {
  const auto image = machOExecutable(recipe);
  writeBytes(file, reinterpret_cast<const char*>(image.data()), image.size());
  // A newly written file has no execute bits, and the umask may take others away. Setting 0755
  // outright gives the same mode on any machine.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void setMode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

// Reads errno, so it must follow the failed system call before anything else can change it.
void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Folders inside `resources` (whose member name is `nameLength` long) and a hole of `bytes`
// zeros at the bottom, named so that the whole member name is kDeepMemberName long. Made
// through descriptors: the absolute path is longer than the system takes.
void plantDeepZeros(const fs::path& resources, std::size_t nameLength, std::uint64_t bytes) {
  constexpr std::size_t kFolderName = 200;
  const std::string file = "zeros";
  OwnedDescriptor folder(::open(resources.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) fail("cannot open " + resources.string());
  // What the folders' "/name" steps take between Resources and "/zeros".
  std::size_t steps = kDeepMemberName - nameLength - 1 - file.size();
  // A step is a slash and a name. Folders take 200 characters until the rest fits into one name,
  // and a remainder of 1 never occurs, as it could not hold a slash and a character. 500 steps go
  // to 299, 98 and 0 with names of 200, 200 and 97; 203 go to 2 and 0, and 202 take one name of
  // 201, still below the usual limit of 255.
  while (steps > 1) {
    const std::size_t name = steps > kFolderName + 2 ? kFolderName : steps - 1;
    const std::string folderName(name, 'd');
    if (::mkdirat(folder.get(), folderName.c_str(), 0755) != 0) fail("cannot make a deep folder");
    // The argument is evaluated first, so the new folder is opened through the old descriptor
    // before reset replaces it.
    folder.reset(::openat(folder.get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) fail("cannot open a deep folder");
    steps -= 1 + name;
  }
  const OwnedDescriptor zeros(
      ::openat(folder.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  // If openat fails, ftruncate is not called, and errno still belongs to the failed open.
  if (zeros.get() < 0 || ::ftruncate(zeros.get(), static_cast<off_t>(bytes)) != 0) {
    fail("cannot write the zeros");
  }
}

// Adds the recipe's hostile part to a bundle written into `root`, and what tar needs for it.
void plant(const fs::path& root, PackedTree& tree, const PackageRecipe& recipe,
           std::vector<std::string>& tarOptions) {
  const fs::path contents = root / tree.bundle / "Contents";
  const fs::path resources = contents / "Resources";
  const fs::path executable = contents / "MacOS" / recipe.bundle.executableName;
  // Returns before Resources is made, so a bundle without a hostile part has no such folder.
  if (recipe.hostility == Hostility::none) return;
  fs::create_directories(resources);
  switch (recipe.hostility) {
    case Hostility::none:
    // makePackage makes this link itself and does not call plant for it.
    case Hostility::bundleSymlink:
      return;
    case Hostility::fifoInfoPlist:
      // mkfifo fails on a name that exists, so the real file goes first. Opening a FIFO to read
      // normally blocks until a writer appears.
      fs::remove(contents / "Info.plist");
      if (::mkfifo((contents / "Info.plist").c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make a FIFO");
      }
      return;
    case Hostility::infoPlistToDevZero:
      // The link needs a free name. Whoever follows it reads zeros without end.
      fs::remove(contents / "Info.plist");
      fs::create_symlink("/dev/zero", contents / "Info.plist");
      return;
    case Hostility::hugeInfoPlist:
      // Replaces the whole file with a well-formed list whose one string has 1,228,800 characters,
      // which puts it above 1 MiB in either format.
      writeInfoPlist(contents / "Info.plist",
                     {{"CFBundleExecutable", recipe.bundle.executableName},
                      {"CFBundleIdentifier", recipe.bundle.executable.identifier},
                      {"CFBundleGetInfoString", std::string(1200 * 1024, 'x')}},
                     recipe.bundle.plist);
      return;
    case Hostility::escapingSymlink:
      // Resolved from Resources, the three steps lead to Contents, to the bundle and to the folder
      // around it, one level outside the bundle.
      fs::create_symlink("../../..", resources / "escape");
      return;
    case Hostility::absoluteSymlink:
      fs::create_symlink("/etc", resources / "system");
      return;
    case Hostility::executableSymlink:
      // The real executable stays inside the bundle, and the link resolves from Contents/MacOS.
      // Only the file type at the expected place is wrong, not where it leads.
      fs::rename(executable, resources / "real-executable");
      fs::create_symlink("../Resources/real-executable", executable);
      return;
    case Hostility::climbingExecutable:
      // From Contents/MacOS the three steps leave the bundle. When the bundle lies at the tree's
      // root, they reach the helper written there, which is packed as a top entry of its own.
      writeInfoPlist(contents / "Info.plist",
                     {{"CFBundleExecutable", "../../../helper"},
                      {"CFBundleIdentifier", recipe.bundle.executable.identifier}},
                     recipe.bundle.plist);
      writeExecutable(root / "helper", recipe.bundle.executable);
      tree.topEntries.push_back("helper");
      return;
    case Hostility::strayMember: {
      const std::string placeholder = "velmora-stray";
      if (recipe.target.find_first_of("|&\\\n") != std::string::npos) {
        throw std::invalid_argument("a stray member's name may not hold | & \\ or a line break");
      }
      const std::string text = "planted by a hostile package\n";
      writeBytes(root / placeholder, text.data(), text.size());
      tree.topEntries.push_back(placeholder);
      // Stored verbatim: -P keeps a leading "/" and "..", the transform gives the name.
      tarOptions.push_back("-P");
      // The anchors limit the rename to the placeholder: a target of ../outside gives
      // s|^velmora-stray$|../outside|.
      tarOptions.push_back("--transform=s|^" + placeholder + "$|" + recipe.target + "|");
      return;
    }
    case Hostility::deviceNode:
      if (::mknod((resources / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        throw std::runtime_error("cannot make a device node (this needs root)");
      }
      return;
    case Hostility::setIdFiles: {
      setMode(executable, 04755);
      setMode(resources, 02775);
      const std::string text = "anyone may write here\n";
      writeBytes(resources / "shared.txt", text.data(), text.size());
      // The umask usually strips write bits from a new file, so the mode is set after writing.
      setMode(resources / "shared.txt", 0666);
      const std::string owner = std::to_string(kForeignOwner);
      // tar records this owner and group for the members it packs, so no chown, and no root, is
      // needed here.
      tarOptions.push_back("--owner=" + owner);
      tarOptions.push_back("--group=" + owner);
      return;
    }
    case Hostility::bomb: {
      // A hole: zeros to tar, next to nothing on this disk.
      std::ofstream(resources / "zeros").close();
      // resize_file works only on an existing file, hence the empty one made first.
      fs::resize_file(resources / "zeros", recipe.bombBytes);
      return;
    }
    case Hostility::deepBomb:
      // The length is that of the path as tar stores it, without the scratch folder.
      // Velmora.app/Contents/Resources counts 30.
      plantDeepZeros(resources, (tree.bundle / "Contents" / "Resources").string().size(), recipe.bombBytes);
      return;
    case Hostility::deepInfoPlist: {
      const std::string plist = nestedBinaryPlist(recipe.plistLevels);
      writeBytes(contents / "Info.plist", plist.data(), plist.size());
      return;
    }
  }
}

}  // namespace

// Writes a chain of arrays in which object n refers to object n + 1 and the last is empty. Three
// levels give the 8-byte header, the objects A1 01, A1 02 and A0 at offsets 8, 10 and 12, the
// offset table at 13 and a 32-byte trailer, 48 bytes in all. The loop does not recurse, so depth
// costs no stack here.
std::string nestedBinaryPlist(std::uint64_t levels) {
  if (levels == 0) throw std::invalid_argument("a property list has at least one object");
  // The fewest bytes that hold the value: 1 for 255, 2 for 256, and 1 for 0. The limit of 8 comes
  // before the shift, because shifting by 64 bits is undefined.
  const auto bytesFor = [](std::uint64_t value) {
    std::size_t size = 1;
    while (size < 8 && value >> (8 * size) != 0) ++size;
    return size;
  };
  const auto put = [](std::string& out, std::uint64_t value, std::size_t size) {
    // Writes big-endian, so 258 in two bytes becomes 01 02.
    for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  // The highest object number is levels - 1, so this width fits every reference: 256 levels need
  // one byte, 257 need two.
  const std::size_t referenceSize = bytesFor(levels - 1);
  std::string plist = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t level = 0; level < levels; ++level) {
    offsets.push_back(plist.size());
    if (level + 1 == levels) {
      plist.push_back(static_cast<char>(0xA0));  // an empty array
    } else {
      plist.push_back(static_cast<char>(0xA1));  // an array of one: the next level
      put(plist, level + 1, referenceSize);
    }
  }
  const std::uint64_t table = plist.size();
  // The table starts after the last object, so a width that fits its position fits every object's
  // offset too.
  const std::size_t offsetSize = bytesFor(table);
  for (const std::uint64_t offset : offsets) put(plist, offset, offsetSize);
  // The trailer must be exactly 32 bytes, 6 + 1 + 1 + 3 * 8, since readers find it by counting
  // back from the end of the file.
  plist.append(6, '\0');
  plist.push_back(static_cast<char>(offsetSize));
  plist.push_back(static_cast<char>(referenceSize));
  put(plist, levels, 8);
  put(plist, 0, 8);  // the top object
  put(plist, table, 8);
  return plist;
}

void writeInfoPlist(const fs::path& file, const std::map<std::string, std::string>& entries,
                    PlistFormat format) {
  const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
  for (const auto& [key, value] : entries) {
    // The dictionary takes over the new string node, so freeing the dictionary frees its values as
    // well.
    plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
  }
  char* data = nullptr;
  std::uint32_t length = 0;
  if (format == PlistFormat::xml) {
    plist_to_xml(dict.get(), &data, &length);
    // Takes ownership before writing, so the buffer is released even if writeBytes throws. Each
    // format has its own matching free function.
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
    // The identifier comes from the executable's recipe, so the property list and the code
    // directory name the same one.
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
  // A defect removes one thing and leaves the rest: without the executable, Info.plist still names
  // it, and without the entry, the file is still written.
  if (recipe.defect != BundleDefect::noExecutable) {
    writeExecutable(contents / "MacOS" / recipe.executableName, recipe.executable);
  }
}

void makePackage(const fs::path& archive, const PackageRecipe& recipe) {
  const TemporaryDirectory scratch("velmora-package-");
  PackedTree tree = treeFor(recipe.layout);
  std::vector<std::string> options;
  if (recipe.hostility == Hostility::bundleSymlink) {
    // No folder is made for the link, so the layout must put the bundle directly in the root.
    fs::create_symlink(recipe.target, scratch.path() / tree.bundle);
  } else {
    writeBundle(scratch.path() / tree.bundle, recipe.bundle);
    plant(scratch.path(), tree, recipe, options);
  }
  const std::string readme = "Velmora " + recipe.bundle.version + "\n";
  writeBytes(scratch.path() / "README.txt", readme.data(), readme.size());

  std::vector<std::string> args{"-cJf", fs::absolute(archive).string(), "-C",
                                scratch.path().string()};
  // The planted options have to stand before the --, after which tar takes each argument as a
  // member name.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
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
