#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/TreeRemoval.h"
#include "support/OrdinaryPermissions.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::owner_exec;

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class RemoveTree : public ::testing::Test {
 protected:
  testing::TempDir root;
};

TEST_F(RemoveTree, RemovesFoldersThatAreReadOnlyOrClosed) {
  const testing::OrdinaryPermissions ordinary;
  if (!ordinary.ready()) GTEST_SKIP() << ordinary.reason();
  const fs::path tree = root / "Velmora.app";
  writeText(tree / "Contents" / "Resources" / "a.txt", "a");
  writeText(tree / "Contents" / "Closed" / "Inner" / "b.txt", "b");
  fs::permissions(tree / "Contents" / "Resources" / "a.txt", fs::perms::owner_read);
  fs::permissions(tree / "Contents" / "Resources", kReadOnly);
  fs::permissions(tree / "Contents" / "Closed" / "Inner", kReadOnly);
  fs::permissions(tree / "Contents" / "Closed", fs::perms::none);
  fs::permissions(tree / "Contents", kReadOnly);

  const auto report = removeTree(tree);
  EXPECT_TRUE(report.complete());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(RemoveTree, RemovesLinksButNeverWhatTheyPointTo) {
  const fs::path elsewhere = root / "elsewhere";
  writeText(elsewhere / "kept.txt", "kept");
  fs::permissions(elsewhere, kReadOnly);
  const fs::path tree = root / "tree";
  fs::create_directories(tree);
  fs::create_directory_symlink(elsewhere, tree / "folder-link");
  fs::create_symlink(elsewhere / "kept.txt", tree / "file-link");
  fs::create_directory_symlink(elsewhere, root / "top-link");

  EXPECT_TRUE(removeTree(tree).complete());
  EXPECT_TRUE(removeTree(root / "top-link").complete());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "top-link")));
  EXPECT_TRUE(fs::exists(elsewhere / "kept.txt"));
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, kReadOnly);
}

// The folder is swapped for a link to another folder after the removal has found it to be a
// folder and before it goes in: the link is not followed, neither to remove nor to make a
// read-only folder writable, and whatever of it stays is reported.
TEST_F(RemoveTree, NeverFollowsALinkSwappedInForAFolderItIsAboutToEnter) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only folder" : "writable folder");
    const fs::path elsewhere = root / "elsewhere";
    writeText(elsewhere / "kept.txt", "kept");
    writeText(elsewhere / "Inner" / "kept.txt", "kept");
    const auto elsewhereMode = fs::status(elsewhere).permissions();
    const fs::path tree = root / "tree";
    const fs::path swapped = tree / "Contents";
    writeText(swapped / "a.txt", "a");
    writeText(tree / "free.txt", "f");
    if (readOnly) fs::permissions(swapped, fs::perms::owner_read | fs::perms::owner_exec);

    int swaps = 0;
    const auto report = removeTree(tree, [&](const fs::path& folder) {
      if (folder != swapped) return;
      ++swaps;
      fs::permissions(swapped, fs::perms::owner_all);
      fs::remove_all(swapped);
      fs::create_directory_symlink(elsewhere, swapped);
    });
    ASSERT_EQ(swaps, 1);
    EXPECT_TRUE(fs::exists(elsewhere / "kept.txt"));
    EXPECT_TRUE(fs::exists(elsewhere / "Inner" / "kept.txt"));
    EXPECT_EQ(fs::status(elsewhere).permissions(), elsewhereMode) << "the link's target was made writable";
    EXPECT_FALSE(fs::exists(tree / "free.txt"));
    for (const auto& leftover : report.leftovers) EXPECT_EQ(leftover.path, swapped) << leftover.error.message();
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(swapped)), !report.complete());
    fs::remove_all(tree);
    fs::remove_all(elsewhere);
  }
}

TEST_F(RemoveTree, AMissingPathIsAlreadyRemovedAndAStepUpIsRefused) {
  EXPECT_TRUE(removeTree(root / "missing").complete());
  EXPECT_TRUE(removeTree(root / "missing" / "deeper").complete());
  fs::create_directories(root / "a" / "b");
  const auto report = removeTree(root / "a" / "b" / "..");
  ASSERT_EQ(report.leftovers.size(), 1u);
  EXPECT_EQ(report.leftovers[0].error, std::make_error_code(std::errc::invalid_argument));
  EXPECT_TRUE(fs::exists(root / "a" / "b"));
}

// What cannot go is named in the report and in the trace file. Only root can make a folder
// that belongs to someone else, so that it stays when root acts as an ordinary user.
TEST_F(RemoveTree, ReportsAndTracesWhatCannotBeRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  const fs::path tree = root / "tree";
  const fs::path foreign = tree / "foreign";
  writeText(foreign / "stuck.txt", "s");
  writeText(tree / "free.txt", "f");
  ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
  fs::permissions(foreign, kReadOnly | fs::perms::group_read | fs::perms::others_read);
  const fs::path log = root / "velmora.log";
  ::setenv("VELMORA_LOG", log.c_str(), 1);

  RemovalReport report;
  {
    const testing::OrdinaryPermissions ordinary;
    ASSERT_TRUE(ordinary.ready()) << ordinary.reason();
    report = removeTree(tree);
  }
  ::unsetenv("VELMORA_LOG");
  ASSERT_EQ(report.leftovers.size(), 1u);
  EXPECT_EQ(report.leftovers[0].path, foreign / "stuck.txt");
  EXPECT_EQ(report.leftovers[0].error, std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(fs::exists(tree / "free.txt"));
  std::ostringstream traced;
  traced << std::ifstream(log).rdbuf();
  EXPECT_NE(traced.str().find("cleanup       : 无法删除 " + (foreign / "stuck.txt").string()),
            std::string::npos)
      << traced.str();
}

}  // namespace
}  // namespace velmora
