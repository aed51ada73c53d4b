#include <gtest/gtest.h>
#include <sys/stat.h>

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
