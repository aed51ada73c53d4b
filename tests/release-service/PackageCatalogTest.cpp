/*
 * Checks a package catalogue against a real temporary folder: which file it offers for an
 * architecture, the size and digest it reports, and which names it sets aside. A test fills the
 * folder, opens a PackageCatalog on it, and in two cases goes on changing the folder under the
 * same object. Later queries must follow the folder, so the order of writes and queries is part of
 * what is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "PackageCatalog.h"
#include "ServiceUnderTest.h"
#include "support/TempDir.h"

namespace velmora::devservice {
namespace {

namespace fs = std::filesystem;
using velmora::testing::sha256sum;
using velmora::testing::TempDir;
using velmora::testing::writePattern;

// Turns an empty result into "(none)", so a missing package fails as a readable name mismatch
// instead of dereferencing an empty optional.
std::string currentName(PackageCatalog& catalog, HostArch arch) {
  const auto package = catalog.current(arch);
  return package ? package->file.name : "(none)";
}

TEST(PackageCatalog, OffersTheBestFileOfEachArchitecture) {
  TempDir dir;
  unsigned seed = 1;
  for (const char* name :
       {"Velmora-2.0.4-arm64.tar.xz", "Velmora-2.0.33-arm64.tar.xz", "Velmora-2.0.9-x64.tar.xz",
        "Velmora-2.1.0-universal.tar.xz", "Velmora-3.0-x64.tar.gz", "notes.txt"}) {
    writePattern(dir / name, 100, seed++);
  }
  fs::create_directory(dir / "Velmora-9.0-arm64.tar.xz");  // a folder is no package
  PackageCatalog catalog(dir.path());
  EXPECT_EQ(currentName(catalog, HostArch::arm64), "Velmora-2.1.0-universal.tar.xz");
  EXPECT_EQ(currentName(catalog, HostArch::x64), "Velmora-2.1.0-universal.tar.xz");
  // Written after the catalogue was opened. At equal version 2.1.0 an arm64 file beats the
  // universal one for arm64 hosts, while x64 hosts, with only 2.0.9 of their own, stay on
  // universal.
  writePattern(dir / "Velmora-2.1.0-arm64.tar.xz", 100, seed++);
  EXPECT_EQ(currentName(catalog, HostArch::arm64), "Velmora-2.1.0-arm64.tar.xz");
  EXPECT_EQ(currentName(catalog, HostArch::x64), "Velmora-2.1.0-universal.tar.xz");
  EXPECT_THAT(catalog.ignoredNames(),
              ::testing::UnorderedElementsAre("Velmora-3.0-x64.tar.gz", "notes.txt",
                                              "Velmora-9.0-arm64.tar.xz"));
  // The two 2.0.x arm64 files, the x64 2.0.9 and both 2.1.0 files make five; superseded versions
  // stay listed.
  EXPECT_EQ(catalog.all().size(), 5u);
}

TEST(PackageCatalog, SizeAndDigestAreTheFilesAcrossHashBlocks) {
  TempDir dir;
  const fs::path file = dir / "Velmora-2.0.33-x64.tar.xz";
  writePattern(file, (3u << 20) + 12345, 7);  // more than one read block, and a partial one
  fs::path empty = dir / "Velmora-2.0.33-arm64.tar.xz";
  std::ofstream{empty};
  PackageCatalog catalog(dir.path());
  const auto big = catalog.current(HostArch::x64);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size, (3 << 20) + 12345);
  EXPECT_EQ(big->sha256, sha256sum(file));
  const auto none = catalog.current(HostArch::arm64);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size, 0);
  EXPECT_EQ(none->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PackageCatalog, SeesFilesReplacedAddedAndRemoved) {
  TempDir dir;
  const fs::path file = dir / "Velmora-2.0.33-x64.tar.xz";
  writePattern(file, 4096, 1);
  PackageCatalog catalog(dir.path());
  const std::string first = catalog.find(file.filename())->sha256;

  // Same size, rewritten in place, and its modification time put back: the change time
  // still tells.
  struct stat before {};
  ::stat(file.c_str(), &before);
  writePattern(file, 4096, 2);
  // Order is access time, then modification time. The call cannot set the change time, which the
  // kernel moves on whenever it runs.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  const auto rewritten = catalog.find(file.filename());
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten->sha256, first);
  EXPECT_EQ(rewritten->sha256, sha256sum(file));

  // Replaced by rename, as a careful script would do it.
  writePattern(dir / "next", 5000, 3);
  fs::rename(dir / "next", file);
  EXPECT_EQ(catalog.find(file.filename())->sha256, sha256sum(file));
  EXPECT_EQ(catalog.find(file.filename())->size, 5000);

  fs::remove(file);
  EXPECT_FALSE(catalog.find(file.filename()));
  EXPECT_FALSE(catalog.current(HostArch::x64));
}

TEST(PackageCatalog, AFolderThatCannotBeReadIsAnError) {
  TempDir dir;
  try {
    PackageCatalog catalog(dir / "missing");
    // FAIL returns from the test rather than throwing, so the handler below runs only when opening
    // the catalogue throws.
    FAIL() << "accepted a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot read the package folder"));
  }
}

}  // namespace
}  // namespace velmora::devservice
