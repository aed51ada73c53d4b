/*
 * Checks the text that is handed to a shell or to AppleScript, then runs the placement script for
 * real with /bin/sh as the current user. The quoting tests come first because the script depends
 * on them: a path must reach the tools as one literal word. The script runs share a fixture that
 * describes one placement, and they compare whole folder trees, so that leftovers beside the
 * destination count as failures too.
 */
#include <gtest/gtest.h>

#include "InstallFixtures.h"
#include "install/PlacementScript.h"
#include "platform/Shell.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(ShellQuoted, WritesApostrophesAsQuoteBackslashQuoteQuote) {
  EXPECT_EQ(shellQuoted("/Applications/Velmora.app"), "'/Applications/Velmora.app'");
  // Nothing can be escaped inside single quotes, so the apostrophe closes the word, follows as \'
  // and opens it again: 'Bob' then \' then 's'.
  EXPECT_EQ(shellQuoted("Bob's"), "'Bob'\\''s'");
  EXPECT_EQ(shellQuoted(""), "''");
}

TEST(ShellQuoted, TheShellReadsEveryWordBackLiterally) {
  for (const std::string word : {"it's", "''", "a \"b\" c", "$HOME", "`id`", "$(id)", "back\\slash",
                                 "line\nbreak", "semi; colon & amp | pipe", "*?[x]", "~", "-n"}) {
    // printf '%s' adds no newline and leaves backslashes in its operand alone, so the output
    // equals the word only if the shell changed nothing.
    const auto out = Shell::run("/bin/sh", {"-c", "printf '%s' " + shellQuoted(word)}, 10);
    EXPECT_EQ(out.stdout, word);
  }
}

TEST(AppleScriptStatement, DoublesBackslashesBeforeEscapingQuotes) {
  const struct {
    std::string script;
    std::string statement;
  } cases[] = {
      {"rm -rf '/Applications/Velmora.app'",
       R"(do shell script "rm -rf '/Applications/Velmora.app'" with administrator privileges)"},
      {R"(a"b)", R"(do shell script "a\"b" with administrator privileges)"},
      {R"(a\b)", R"(do shell script "a\\b" with administrator privileges)"},
      {R"(\")", R"(do shell script "\\\"" with administrator privileges)"},
      {R"('Bob'\''s')", R"(do shell script "'Bob'\\''s'" with administrator privileges)"},
  };
  // For the script \" the backslash is doubled first and the quote escaped second, giving \\\". In
  // the other order the backslash added for the quote would be doubled as well, leaving a bare
  // quote that ends the AppleScript string early.
  for (const auto& c : cases) EXPECT_EQ(appleScriptStatement(c.script), c.statement);
}

class PlacementScriptRun : public ::testing::Test {
 protected:
  testing::TempDir root;
  // The incoming and previous copies sit in the destination's own folder, so the swap consists of
  // renames within one folder.
  StagedPlacement placement{root / "src" / "Velmora.app", root / "Apps" / ".Velmora.app.incoming-T",
                            root / "Apps" / "Velmora.app",
                            root / "Apps" / ".Velmora.app.previous-T"};

  void SetUp() override {
    fixtures::writeBundle(placement.source, {});
    fs::create_directories(placement.destination.parent_path());
  }

  Shell::Output runScript(const ToolTable& tools) {
    return Shell::run("/bin/sh", {"-c", placementScript(tools, placement)}, 120);
  }
};

TEST_F(PlacementScriptRun, ASuccessfulRunWithoutQuarantineSaysNothing) {
  fixtures::writeBundle(placement.destination, {});
  testing::writeBytes(placement.destination / "old.txt", {'o'});
  // The comparison covers status, stdout and stderr, so a complaint about an absent quarantine
  // attribute would fail here.
  EXPECT_EQ(runScript(systemToolTable()), (Shell::Output{0, "", ""}));
  // old.txt exists only in the earlier copy; merging the new bundle into it would leave the file
  // behind and the trees would differ.
  EXPECT_EQ(testing::treeContents(placement.destination), testing::treeContents(placement.source));
  EXPECT_EQ(testing::entryNames(placement.destination.parent_path()),
            (std::vector<std::string>{"Velmora.app"}));
}

TEST_F(PlacementScriptRun, AFailedSwapPutsTheEarlierInstallationBack) {
  fixtures::writeBundle(placement.destination, {});
  testing::writeBytes(placement.destination / "old.txt", {'o'});
  const auto before = testing::treeContents(placement.destination.parent_path());
  ToolTable tools = systemToolTable();
  // Moving the old copy aside and back works; moving the new copy in does not.
  tools.rename = {
      testing::writeScript(root / "bin", "rename",
                           "case \"$1\" in *.incoming-*) echo 'mv: refused' >&2; exit 1;; esac\n"
                           "exec /usr/bin/mv -T -- \"$1\" \"$2\"")
          .string(),
      {},
      {}};
  const auto out = runScript(tools);
  EXPECT_NE(out.status, 0);
  // The pattern is tested against the path being moved, so only the .incoming-T move is refused.
  // Moving .previous-T back must succeed and add no output of its own.
  EXPECT_EQ(out.stderr, "mv: refused\n");
  EXPECT_EQ(testing::treeContents(placement.destination.parent_path()), before);
}

}  // namespace
}  // namespace velmora
