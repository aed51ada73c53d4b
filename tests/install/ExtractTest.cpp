/*
 * Runs Installer::extract() on packages built for each test and checks the plan it returns or the
 * error it throws, from the package's file name through tar, the search for the bundle, Info.plist
 * and the architectures to the need for privilege. The Extract fixture keeps packages, work folder
 * and target in one temporary folder and names that target in VELMORA_TARGET_DIR, which some tests
 * override. Tests of a failing tar swap the tool table for their own scope.
 */
#include <gtest/gtest.h>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/Shell.h"
#include "platform/PropertyList.h"
#include "platform/ToolTable.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fixtures::Architectures;
using fixtures::PackageLayout;
using fixtures::PackageRecipe;

PackageRecipe withArchitectures(Architectures architectures) {
  PackageRecipe recipe;
  recipe.bundle.executable.architectures = architectures;
  return recipe;
}

// Hands the error back so that a test can look at several parts of it. Another exception passes
// through, and no exception at all becomes a logic_error, so both end the test as failed.
template <typename Operation>
InstallError installErrorOf(Operation operation) {
  try {
    operation();
  } catch (const InstallError& e) {
    return e;
  }
  throw std::logic_error("no InstallError was thrown");
}

class Extract : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path packages = root / "packages";
  fs::path work = root / "work";
  fs::path target = root / "Applications";
  // Declared after target because it needs that path, which in turn is built from root.
  testing::ScopedEnvironment targetDir{"VELMORA_TARGET_DIR", target.string()};

  // The work folder is not created here, so a test can check that a refused package type leaves it
  // absent.
  void SetUp() override {
    fs::create_directories(packages);
    fs::create_directories(target);
  }

  fs::path package(const std::string& name, const PackageRecipe& recipe = {}) {
    return testing::writePackage(packages, name, recipe);
  }
  InstallError refusal(const fs::path& archive, HostArch arch = HostArch::x64) {
    return installErrorOf([&] { Installer::extract(archive, work, arch); });
  }
};

TEST_F(Extract, PlansTheBundleAtTheTopOfANormalPackage) {
  const auto plan = Installer::extract(package("Velmora-2.0.33-x64.tar.xz"), work, HostArch::x64);
  EXPECT_EQ(plan, (InstallPlan{work / "extracted" / "Velmora.app", target / "Velmora.app", false, true}));
  // The whole package is unpacked, the file beside the bundle included; only the plan singles out
  // the bundle.
  EXPECT_EQ(testing::entryNames(work / "extracted"),
            (std::vector<std::string>{"README.txt", "Velmora.app"}));
}

TEST_F(Extract, AcceptsXzAndTxzInAnyCaseAndEitherPlistFormat) {
  PackageRecipe binaryPlist = withArchitectures(Architectures::x86_64);
  binaryPlist.bundle.plist = fixtures::PlistFormat::binary;
  for (const std::string name : {"Velmora.TAR.XZ", "Velmora.txz", "Velmora.Txz"}) {
    const auto plan = Installer::extract(package(name, binaryPlist), work, HostArch::x64);
    EXPECT_EQ(plan.extractedApp, work / "extracted" / "Velmora.app") << name;
  }
}

TEST_F(Extract, RefusesOtherPackageTypesBeforeCreatingAnyFolder) {
  const struct {
    std::string name;
    std::string extension;
  } cases[] = {
      {"Velmora.tar.gz", "gz"}, {"Velmora.dmg", "dmg"}, {"Velmora", ""}, {"Velmora.XZ.zip", "zip"}};
  // The extension is what follows the last dot: Velmora.XZ.zip counts as zip, and Velmora has
  // none, so its message shows a bare dot. The recipe is the same each time, which leaves the name
  // as the only difference.
  for (const auto& c : cases) {
    const auto error = refusal(package(c.name));
    EXPECT_EQ(error.kind(), InstallError::Case::extractFailed);
    EXPECT_EQ(
        error.errorDescription(),
        "解压失败：包格式是 ." + c.extension +
            "，本安装器只处理 tar.xz。请确认服务端发布的是 tar.xz 产物（dmg 需要另行挂载）。");
    EXPECT_FALSE(fs::exists(work)) << c.name;
  }
}

TEST_F(Extract, FindsNoBundleUnlessAFolderAtTheTopEndsInLowerCaseApp) {
  // A search that went into subfolders would accept the nested bundle, and one that ignored case
  // would accept the upper-case suffix.
  for (const auto layout :
       {PackageLayout::noBundle, PackageLayout::nestedBundle, PackageLayout::upperCaseSuffix}) {
    PackageRecipe recipe;
    recipe.layout = layout;
    EXPECT_EQ(refusal(package("Velmora.tar.xz", recipe)).kind(),
              InstallError::Case::appNotFoundInArchive);
  }
}

TEST_F(Extract, InfoPlistProblemsAreReportedByKind) {
  PackageRecipe noEntry;
  noEntry.bundle.defect = fixtures::BundleDefect::noExecutableEntry;
  EXPECT_EQ(refusal(package("no-entry.tar.xz", noEntry)).errorDescription(),
            "解压失败：Info.plist 里没有文本的 CFBundleExecutable");

  PackageRecipe noPlist;
  noPlist.bundle.defect = fixtures::BundleDefect::noInfoPlist;
  // A missing Info.plist surfaces as a filesystem_error and not as an InstallError, so refusal()
  // would not catch it.
  EXPECT_THROW(Installer::extract(package("no-plist.tar.xz", noPlist), work, HostArch::x64),
               fs::filesystem_error);
}

TEST_F(Extract, AnExecutableLipoCannotReadIsAnExtractFailure) {
  // Info.plist is intact here, so extraction gets as far as asking lipo about a file that is not
  // there.
  PackageRecipe noExecutable;
  noExecutable.bundle.defect = fixtures::BundleDefect::noExecutable;
  EXPECT_EQ(refusal(package("no-exe.tar.xz", noExecutable)).errorDescription(),
            "解压失败：lipo 无法读取架构");
}

TEST_F(Extract, RefusesAPackageWithoutTheHostArchitecture) {
  const auto armOnly =
      refusal(package("arm.tar.xz", withArchitectures(Architectures::arm64)), HostArch::x64);
  EXPECT_EQ(armOnly.errorDescription(),
            "架构不符：期望 x86_64，安装包里是 arm64。请重试让安装器重新选包。");
  // The text for the user carries only the expected architecture, in lipo's spelling; the one
  // found appears in the description alone.
  EXPECT_EQ(armOnly.userText(), (L10nText{LKey::errArch, {"x86_64"}}));

  const auto intelOnly =
      refusal(package("x64.tar.xz", withArchitectures(Architectures::x86_64)), HostArch::arm64);
  EXPECT_EQ(intelOnly.kind(), InstallError::Case::archMismatch);
  // For a mismatch, text() holds the expected architecture and actual() the one in the package.
  EXPECT_EQ(intelOnly.text(), "arm64");
  EXPECT_EQ(intelOnly.actual(), "x86_64");
}

TEST_F(Extract, AUniversalExecutablePassesOnBothHosts) {
  const auto universal = package("universal.tar.xz", withArchitectures(Architectures::universal));
  for (const auto arch : {HostArch::x64, HostArch::arm64}) {
    EXPECT_EQ(Installer::extract(universal, work, arch).extractedApp,
              work / "extracted" / "Velmora.app");
  }
}

TEST_F(Extract, ReportsTarsErrorTextExactly) {
  const auto corrupt = packages / "corrupt.tar.xz";
  fixtures::writeCorruptPackage(corrupt);
  fs::create_directories(root / "elsewhere");
  const auto& tar = systemToolTable().tar;
  // Runs the configured tar on the same archive to learn its message, since the wording differs
  // between tar programs. It unpacks into a folder of its own, so the work folder stays untouched
  // for extract().
  const auto direct =
      Shell::run(tar.path, tar.arguments({corrupt.string(), "-C", (root / "elsewhere").string()}),
                 Shell::toolEnvironment(tar.passedVariables), 60);
  ASSERT_NE(direct.status, 0);
  // With an empty stderr extract() reports the exit status instead, and the comparison below would
  // not apply.
  ASSERT_FALSE(direct.stderr.empty());

  const auto error = refusal(corrupt);
  EXPECT_EQ(error.kind(), InstallError::Case::extractFailed);
  EXPECT_EQ(error.text(), direct.stderr);
}

TEST_F(Extract, ATarFailingSilentlyIsReportedByItsStatus) {
  ToolTable tools = systemToolTable();
  // The script prints nothing and exits with 2, so the status is all there is to report.
  tools.tar = {testing::writeScript(root / "bin", "tar", "exit 2").string(), {"-xf"}, {}};
  const ScopedToolTable fake(tools);
  EXPECT_EQ(refusal(package("Velmora.tar.xz")).errorDescription(), "解压失败：tar 退出码 2");
}

TEST_F(Extract, ATarThatCannotStartPassesItsStartErrorOn) {
  ToolTable tools = systemToolTable();
  tools.tar.path = (root / "no-such-tar").string();
  const ScopedToolTable fake(tools);
  // A tar that never started has neither status nor stderr, so the system_error arrives as it is,
  // not wrapped in an InstallError.
  EXPECT_THROW(Installer::extract(package("Velmora.tar.xz"), work, HostArch::x64),
               std::system_error);
}

TEST_F(Extract, ASecondRunStartsFromAnEmptyExtractionFolder) {
  const auto archive = package("Velmora.tar.xz");
  Installer::extract(archive, work, HostArch::x64);
  // Aaa.app sorts before Velmora.app, so a search by name could pick it if it were still there.
  testing::writeBytes(work / "extracted" / "Aaa.app", {'x'});  // a stray bundle must not survive
  testing::writeBytes(work / "extracted" / "stale.txt", {'x'});
  const auto plan = Installer::extract(archive, work, HostArch::x64);
  EXPECT_EQ(plan.extractedApp, work / "extracted" / "Velmora.app");
  EXPECT_EQ(testing::entryNames(work / "extracted"),
            (std::vector<std::string>{"README.txt", "Velmora.app"}));
}

TEST_F(Extract, NeedsPrivilegeWhenTheTargetFolderIsMissing) {
  const auto missing = root / "no" / "such" / "folder";
  const testing::ScopedEnvironment env("VELMORA_TARGET_DIR", missing.string());
  // A missing target does not stop the extraction: the plan is still made and marks the need for
  // privilege.
  const auto plan = Installer::extract(package("Velmora.tar.xz"), work, HostArch::x64);
  EXPECT_EQ(plan.destinationApp, missing / "Velmora.app");
  EXPECT_TRUE(plan.needsPrivilege);
}

TEST_F(Extract, NeedsPrivilegeWhenTheTargetFolderIsNotWritable) {
  const auto archive = package("Velmora.tar.xz");
  const testing::UnwritableFolder readOnly(root / "ReadOnlyApplications");
  // Permission bits do not hold root back, so the folder may stay writable, and then there is
  // nothing to check.
  if (!readOnly.ready()) GTEST_SKIP() << readOnly.reason();
  const testing::ScopedEnvironment env("VELMORA_TARGET_DIR", readOnly.path().string());
  const auto plan = Installer::extract(archive, work, HostArch::x64);
  EXPECT_EQ(plan.destinationApp, readOnly.path() / "Velmora.app");
  EXPECT_TRUE(plan.needsPrivilege);
}

TEST(ApplicationsDir, FollowsTheEnvironmentWhenItIsSetAndNotEmpty) {
  // An unset variable and an empty one both give /Applications. Other values come back unchanged:
  // a relative path is not made absolute, and the folder need not exist.
  const struct {
    std::optional<std::string> value;
    fs::path expected;
  } cases[] = {
      {std::nullopt, "/Applications"},
      {"", "/Applications"},
      {"/opt/Apps", "/opt/Apps"},
      {"relative/Apps", "relative/Apps"},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnvironment env("VELMORA_TARGET_DIR", c.value);
    EXPECT_EQ(Installer::applicationsDir(), c.expected);
  }
}

}  // namespace
}  // namespace velmora
