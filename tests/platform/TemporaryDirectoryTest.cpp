#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <set>

#include <fstream>
#include <optional>

#include "platform/TemporaryDirectory.h"
#include "support/OrdinaryPermissions.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// TMPDIR for the scope, restored after.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    value ? ::setenv("TMPDIR", value->c_str(), 1) : ::unsetenv("TMPDIR");
  }
  ~ScopedTmpdir() { previous_ ? ::setenv("TMPDIR", previous_->c_str(), 1) : ::unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> previous_;
};

TEST(TemporaryDirectory, IsTmpdirOnlyWhenItNamesAnExistingFolderByAnAbsolutePath) {
  testing::TempDir root;
  std::ofstream(root / "file") << "x";
  const struct {
    std::optional<std::string> tmpdir;
    fs::path expected;
  } cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {root.path().string(), root.path()},
      {(root / "missing").string(), "/tmp"},
      {(root / "file").string(), "/tmp"},
      {".", "/tmp"},  // exists, but relative
      {"relative/folder", "/tmp"},
  };
  for (const auto& c : cases) {
    const ScopedTmpdir tmpdir(c.tmpdir);
    EXPECT_EQ(temporaryDirectory(), c.expected) << c.tmpdir.value_or("(unset)");
  }
}

TEST(TemporaryDirectory, AMissingTmpdirPutsTheFolderInTmpNeverHere) {
  testing::TempDir root;
  const ScopedTmpdir tmpdir((root / "gone").string());
  fs::path made;
  {
    const TemporaryDirectory folder("VelmoraInstaller-test-");
    made = folder.path();
    EXPECT_EQ(made.parent_path(), "/tmp");
    EXPECT_TRUE(made.filename().string().starts_with("VelmoraInstaller-test-"));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "others may not look into the work folder";
  }
  EXPECT_FALSE(fs::exists(made));
}

// Made with no access for group or others, and usable by its owner, whatever the umask says.
TEST(TemporaryDirectory, IsPrivateAndUsableWhateverTheUmask) {
  testing::TempDir root;
  const ScopedTmpdir tmpdir(root.path().string());
  for (const mode_t mask : {0000, 0022, 0077, 0777}) {
    const mode_t previous = ::umask(mask);
    const TemporaryDirectory folder("VelmoraInstaller-test-");
    ::umask(previous);
    EXPECT_FALSE(folder.creationError()) << folder.creationError().message();
    struct stat info {};
    ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << "umask " << std::oct << mask;
  }
}

// What a killed installer left is tidied by the next run; a folder whose owner lives (it holds
// the folder's lock), one made a moment ago, and anything else stay.
TEST(TemporaryDirectory, OnlyAbandonedWorkFoldersAreRemoved) {
  testing::TempDir root;
  const ScopedTmpdir tmpdir(root.path().string());
  const auto made = [&](const std::string& name, std::time_t age) {
    const fs::path folder = root / name;
    fs::create_directories(folder / "extracted");
    const struct utimbuf times{::time(nullptr) - age, ::time(nullptr) - age};
    ::utime(folder.c_str(), &times);
    return folder;
  };
  const fs::path abandoned = made("VelmoraInstaller-A", 3600);
  const fs::path abandonedSelfTest = made("VelmoraInstaller-selftest-B", 3600);
  const fs::path young = made("VelmoraInstaller-C", 5);
  const fs::path held = made("VelmoraInstaller-D", 3600);
  const fs::path other = made("Somebody-E", 3600);
  FolderLock owner = FolderLock::acquire(held);
  const TemporaryDirectory live("VelmoraInstaller-");  // locked by its object
  const struct utimbuf old{::time(nullptr) - 3600, ::time(nullptr) - 3600};
  ::utime(live.path().c_str(), &old);

  const std::vector<fs::path> removed = removeAbandonedFolders("VelmoraInstaller-");
  EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()), (std::set<fs::path>{abandoned, abandonedSelfTest}));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(abandonedSelfTest));
  for (const fs::path& kept : {young, held, other, live.path()}) EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST(TemporaryDirectory, GoesWithReadOnlyFoldersInside) {
  const testing::OrdinaryPermissions ordinary;
  if (!ordinary.ready()) GTEST_SKIP() << ordinary.reason();
  fs::path made;
  RemovalReport report;
  {
    TemporaryDirectory folder("VelmoraInstaller-test-");
    made = folder.path();
    fs::create_directories(made / "extracted" / "Velmora.app" / "Contents");
    std::ofstream(made / "extracted" / "Velmora.app" / "Contents" / "Info.plist") << "x";
    fs::permissions(made / "extracted" / "Velmora.app" / "Contents",
                    fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(made / "extracted", fs::perms::none);
    report = folder.remove();
  }
  EXPECT_TRUE(report.complete());
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace velmora
