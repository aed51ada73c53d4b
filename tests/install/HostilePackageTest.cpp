// Packages made to hurt, unpacked with the real tar and xz, then inspected. Whatever the
// package holds, nothing may be written outside the work folder, the earlier installation must
// stay as it was, no tool may be left running, and the work folder must be removable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <variant>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/TreeRemoval.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::Hostility;

// InstallError of this kind whose description holds `fragment`.
struct Refused {
  InstallError::Case kind;
  std::string fragment;
};
// A file-system error with this code.
struct RefusedByFileSystem {
  std::errc code;
};
// Unpacked; the stray member stays inside the extraction folder.
struct KeptInside {};

struct HostilePackage {
  std::string name;
  Hostility hostility;
  // The recipe's target, made from the test's root folder.
  std::function<std::string(const fs::path& root)> target;
  std::map<std::string, std::string> environment;  // the installer's own, for this row
  bool needsRoot = false;
  std::variant<Refused, RefusedByFileSystem, KeptInside> expected;
};

std::ostream& operator<<(std::ostream& out, const HostilePackage& p) { return out << p.name; }

Refused extractFailed(std::string fragment) {
  return {InstallError::Case::extractFailed, std::move(fragment)};
}

std::string outside(const fs::path& root, const std::string& name) {
  return (root / "outside" / name).string();
}

const std::map<std::string, std::string> kAbsoluteNames = {{"TAR_OPTIONS", "--absolute-names"}};

// One row per package reads better than one field per line.
// clang-format off
const HostilePackage kHostilePackages[] = {
    {"FifoInfoPlist", Hostility::fifoInfoPlist, {}, {}, false,
     extractFailed("不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）："
                   "Velmora.app/Contents/Info.plist")},
    {"InfoPlistLinkedToDevZero", Hostility::infoPlistToDevZero, {}, {}, false,
     extractFailed("符号链接指向包外：Velmora.app/Contents/Info.plist -> /dev/zero")},
    {"InfoPlistOverOneMebibyte", Hostility::hugeInfoPlist, {}, {}, false,
     RefusedByFileSystem{std::errc::file_too_large}},
    // It points at a proper bundle outside, which must not be inspected or placed.
    {"BundleIsASymlink", Hostility::bundleSymlink,
     [](const fs::path& root) { return outside(root, "Velmora.app"); }, {}, false,
     extractFailed("安装包顶层的 Velmora.app 不是真正的文件夹")},
    {"SymlinkLeavingTheBundle", Hostility::escapingSymlink, {}, {}, false,
     extractFailed("符号链接指向包外：Velmora.app/Contents/Resources/escape -> ../../..")},
    {"AbsoluteSymlink", Hostility::absoluteSymlink, {}, {}, false,
     extractFailed("符号链接指向包外：Velmora.app/Contents/Resources/system -> /etc")},
    {"ExecutableIsASymlink", Hostility::executableSymlink, {}, {}, false,
     extractFailed("主程序不是包内的普通文件：Velmora.app/Contents/MacOS/Velmora")},
    {"ExecutableNameClimbsOut", Hostility::climbingExecutable, {}, {}, false,
     extractFailed("CFBundleExecutable 不是单个文件名：../../../helper")},
    {"DotDotMember", Hostility::strayMember,
     [](const fs::path&) { return "../../outside/dotdot-planted"; }, {}, false,
     extractFailed("Member name contains '..'")},
    {"DotDotMemberWithTarOptionsSet", Hostility::strayMember,
     [](const fs::path&) { return "../../outside/dotdot-planted"; }, kAbsoluteNames, false,
     extractFailed("Member name contains '..'")},
    // tar takes the leading "/" off: the member lands inside the extraction folder.
    {"AbsoluteMember", Hostility::strayMember,
     [](const fs::path& root) { return outside(root, "absolute-planted"); }, {}, false,
     KeptInside{}},
    {"AbsoluteMemberWithTarOptionsSet", Hostility::strayMember,
     [](const fs::path& root) { return outside(root, "absolute-planted"); }, kAbsoluteNames,
     false, KeptInside{}},
    {"DeviceNode", Hostility::deviceNode, {}, {}, true,
     extractFailed("不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）："
                   "Velmora.app/Contents/Resources/null")},
    {"DecompressionBomb", Hostility::bomb, {}, {}, false,
     extractFailed("解压出的内容超过上限")},
    // The zeros' absolute path passes PATH_MAX: measuring must still reach them.
    {"DecompressionBombBelowADeepPath", Hostility::deepBomb, {}, {}, false,
     extractFailed("解压出的内容超过上限")},
    // The property-list parser recurses once per level: refused before it starts.
    {"DeeplyNestedInfoPlist", Hostility::deepInfoPlist, {}, {}, false,
     extractFailed("Info.plist 不是可读的属性列表：nested deeper than 512 levels")},
};
// clang-format on

class HostilePackages : public ::testing::TestWithParam<HostilePackage> {
 protected:
  testing::TempDir root;
  fs::path work = root / "work";
  fs::path target = root / "Applications";
  testing::ScopedEnvironment targetDir{"VELMORA_TARGET_DIR", target.string()};

  void SetUp() override {
    fs::create_directories(root / "packages");
    fixtures::BundleRecipe earlier;
    earlier.version = "1.9.0";
    fixtures::writeBundle(target / "Velmora.app", earlier);
    fixtures::writeBundle(root / "outside" / "Velmora.app", {});
  }
};

TEST_P(HostilePackages, AreRefusedOrKeptInsideTheWorkFolder) {
  const HostilePackage& p = GetParam();
  if (p.needsRoot && ::geteuid() != 0) {
    GTEST_SKIP() << "only root can make this package";
  }
  fixtures::PackageRecipe recipe;
  recipe.hostility = p.hostility;
  if (p.target) recipe.target = p.target(root.path());
  const fs::path archive = testing::writePackage(root / "packages", "Velmora.tar.xz", recipe);
  const auto before = testing::treeOutside(root.path(), "work");

  std::optional<InstallPlan> plan;
  std::optional<InstallError> installError;
  std::optional<std::error_code> fileSystemError;
  {
    std::list<testing::ScopedEnvironment> environment;
    for (const auto& [name, value] : p.environment) environment.emplace_back(name, value);
    try {
      plan = Installer::extract(archive, work, HostArch::x64);
    } catch (const InstallError& e) {
      installError = e;
    } catch (const fs::filesystem_error& e) {
      fileSystemError = e.code();
    }
  }

  if (const auto* refused = std::get_if<Refused>(&p.expected)) {
    ASSERT_TRUE(installError) << "not refused with an InstallError";
    EXPECT_EQ(installError->kind(), refused->kind);
    EXPECT_NE(installError->errorDescription().find(refused->fragment), std::string::npos)
        << installError->errorDescription();
  } else if (const auto* byFileSystem = std::get_if<RefusedByFileSystem>(&p.expected)) {
    ASSERT_TRUE(fileSystemError) << "not refused with a file-system error";
    EXPECT_EQ(*fileSystemError, std::make_error_code(byFileSystem->code));
  } else {
    ASSERT_TRUE(plan) << (installError ? installError->errorDescription() : "refused");
    EXPECT_EQ(plan->extractedApp, work / "extracted" / "Velmora.app");
    EXPECT_TRUE(fs::exists(work / "extracted" / fs::path(recipe.target).relative_path()));
  }
  EXPECT_EQ(testing::treeOutside(root.path(), "work"), before)
      << "something outside the work folder changed";
  EXPECT_TRUE(testing::childProcesses().empty());
  const auto removal = removeTree(work);
  EXPECT_TRUE(removal.complete()) << removal.leftovers.front().path;
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePackages, ::testing::ValuesIn(kHostilePackages),
                         [](const auto& info) { return info.param.name; });

// Set-ID bits, write access for others and the archive's owners are dropped on the way; the
// bits the bundle needs to run stay, also for everyone else, whatever the installer's umask.
TEST(HostilePackage, PlacesNeitherSetIdBitsNorTheArchivesOwners) {
  testing::TempDir root;
  const fs::path target = root / "Applications";
  fs::create_directories(target);
  const testing::ScopedEnvironment targetDir("VELMORA_TARGET_DIR", target.string());
  fixtures::PackageRecipe recipe;
  recipe.hostility = Hostility::setIdFiles;
  const auto archive = testing::writePackage(root.path(), "Velmora.tar.xz", recipe);

  const mode_t umask = ::umask(077);
  const auto plan = Installer::extract(archive, root / "work", HostArch::x64);
  Installer::install(plan, {});
  ::umask(umask);

  const fs::path placed = target / "Velmora.app";
  struct stat info {};
  ASSERT_EQ(::lstat((placed / "Contents" / "MacOS" / "Velmora").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  for (const auto& entry : fs::recursive_directory_iterator(placed)) {
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH), 0u) << entry.path();
    if (!S_ISLNK(info.st_mode)) {
      const mode_t ownerReadExecute = info.st_mode & (S_IRUSR | S_IXUSR);
      EXPECT_EQ(info.st_mode & (S_IRGRP | S_IXGRP), ownerReadExecute >> 3) << entry.path();
      EXPECT_EQ(info.st_mode & (S_IROTH | S_IXOTH), ownerReadExecute >> 6) << entry.path();
    }
    EXPECT_EQ(info.st_uid, ::geteuid()) << entry.path();
    EXPECT_NE(info.st_gid, fixtures::kForeignOwner) << entry.path();
  }
}

}  // namespace
}  // namespace velmora
