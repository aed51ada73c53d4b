/*
 * Runs Installer::install against temporary folders, both on the direct path and through the
 * administrator script, and checks what is left on disk afterwards. A test builds a tool table,
 * puts it in force with ScopedToolTable, installs, and compares the target folder with a snapshot
 * or with the source. Failures have to leave the earlier installation as it was, report no
 * progress and arrive as the right exception: InstallError, Cancelled or the start error of a
 * tool. The last tests cover hidden copies of other runs and the lock that makes placements into
 * one folder take turns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <thread>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "install/PlacementScript.h"
#include "platform/Quarantine.h"
#include "platform/StopToken.h"
#include "platform/ToolTable.h"
#include "support/Eventually.h"
#include "support/OrdinaryPermissions.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"
#include "platform/FolderLock.h"
#include "support/BackgroundProgram.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Marks a path as quarantined under the attribute name the tool table gives, so the check follows
// the platform's setting. A failed ASSERT only leaves this helper; the calling test goes on with
// the failure recorded.
void setQuarantine(const fs::path& path) {
  const std::string value = "0081;00000000;Velmora;";
  ASSERT_EQ(::setxattr(path.c_str(), systemToolTable().quarantineAttribute.c_str(), value.data(),
                       value.size(), 0),
            0)
      << path;
}

// Gives each test a new bundle of version 2.0.33 and an empty target folder. Nothing is installed
// there until a test calls writeEarlierInstallation(), and no tool is replaced until it creates a
// ScopedToolTable.
class Placement : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path source = root / "work" / "extracted" / "Velmora.app";
  fs::path target = root / "Applications";
  fs::path bin = root / "bin";
  std::vector<double> reported;

  void SetUp() override {
    fixtures::BundleRecipe fresh;
    fresh.version = "2.0.33";
    fixtures::writeBundle(source, fresh);
    fs::create_directories(target);
  }

  // An earlier installation with a file the new one does not have.
  void writeEarlierInstallation(const fs::path& folder) {
    // The two bundles differ in version as well as in the extra file, so a tree comparison tells
    // old, new and mixed results apart.
    fixtures::BundleRecipe old;
    old.version = "1.9.0";
    fixtures::writeBundle(folder / "Velmora.app", old);
    testing::writeBytes(folder / "Velmora.app" / "Contents" / "old-only.txt", {'o'});
  }

  // needsPrivilege picks the path: false copies and renames directly, true hands the script to the
  // elevation tool.
  InstallPlan plan(bool needsPrivilege) const {
    return {source, target / "Velmora.app", needsPrivilege};
  }

  // Progress is collected in `reported` for the whole test, so an empty list at the end covers all
  // the installs made through here.
  void install(const InstallPlan& p) {
    Installer::install(p, [this](double fraction) { reported.push_back(fraction); });
  }

  // Returns the InstallError for inspection. Other exception types pass through unchanged, and an
  // install that succeeds throws logic_error, so neither can be mistaken for the expected failure.
  InstallError failure(const InstallPlan& p) {
    try {
      install(p);
    } catch (const InstallError& e) {
      return e;
    }
    throw std::logic_error("install did not fail with an InstallError");
  }

  // The elevation stand-in the tests use: the script run by /bin/sh as this user.
  ToolTable withShellElevation() const {
    ToolTable tools = systemToolTable();
    // The script becomes the argument after -c. The form has to be shellScript to match, because
    // /bin/sh could not run an AppleScript statement.
    tools.elevation.command = {"/bin/sh", {"-c"}, {}};
    tools.elevation.form = ElevationForm::shellScript;
    return tools;
  }

  // A copy tool that leaves a partial copy behind, complains and fails.
  ToolCommand failingCopy(const std::string& complaint) {
    // $1 is the source and $2 the destination. The partial folder gives the installer something to
    // remove, and shellQuoted() with printf %s brings the complaint to stderr byte for byte,
    // including its newline.
    const auto script =
        testing::writeScript(bin, "copy",
                             "mkdir -p \"$2\" && echo partial > \"$2/partial\"\nprintf %s " +
                                 shellQuoted(complaint) + " >&2\nexit 1");
    return {script.string(), {}, {}};
  }
};

TEST_F(Placement, ReplacesAnEarlierInstallationAndReportsProgressOnce) {
  writeEarlierInstallation(target);
  setQuarantine(source);
  install(plan(false));
  // Equal trees also prove that old-only.txt is gone, so the old bundle was replaced and not
  // merged.
  EXPECT_EQ(testing::treeContents(target / "Velmora.app"), testing::treeContents(source));
  EXPECT_EQ(testing::entryNames(target), (std::vector<std::string>{"Velmora.app"}));
  EXPECT_EQ(reported, (std::vector<double>{1.0}));
  EXPECT_TRUE(readQuarantine(target / "Velmora.app").has_value())
      << "the direct path leaves the quarantine attribute alone";
}

TEST_F(Placement, PlacesIntoAnEmptyTargetFolder) {
  install(plan(false));
  EXPECT_EQ(testing::treeContents(target / "Velmora.app"), testing::treeContents(source));
  EXPECT_EQ(reported, (std::vector<double>{1.0}));
}

// The tool's stderr is appended to the prefix unchanged, so the trailing newline stays in the
// description and a silent tool leaves the prefix alone. The snapshot covers the whole target
// folder, where a forgotten hidden copy would show up.
TEST_F(Placement, AFailedCopyLeavesTheEarlierInstallationAndNoTemporaryCopy) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  const struct {
    std::string complaint;
    std::string description;
  } cases[] = {{"cp: No space left on device\n", "拷贝失败：cp: No space left on device\n"},
               {"", "拷贝失败："}};
  for (const auto& c : cases) {
    ToolTable tools = systemToolTable();
    tools.copy = failingCopy(c.complaint);
    // Declared inside the loop, so the table lasts through this case's install and no longer.
    const ScopedToolTable fake(tools);
    const auto error = failure(plan(false));
    EXPECT_EQ(error.kind(), InstallError::Case::copyFailed);
    EXPECT_EQ(error.errorDescription(), c.description);
    EXPECT_EQ(testing::treeContents(target), before);
  }
  EXPECT_TRUE(reported.empty());
}

// A tool that never ran has no output to quote, so the system_error from starting it must come
// through instead of being turned into an InstallError.
TEST_F(Placement, ACopyToolThatCannotStartPassesItsStartErrorOn) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  ToolTable tools = systemToolTable();
  tools.copy.path = (bin / "no-such-copy").string();
  const ScopedToolTable fake(tools);
  EXPECT_THROW(install(plan(false)), std::system_error);
  EXPECT_EQ(testing::treeContents(target), before);
  EXPECT_TRUE(reported.empty());
}

// The administrator script, run for real by /bin/sh, must touch exactly the destination
// whatever its path holds, and strip the quarantine attribute from everything it placed. The
// paths are hostile but harmless, should the quoting ever break.
TEST_F(Placement, TheAdministratorScriptPlacesExactlyTheDestination) {
  // Holds an apostrophe, a double quote, a backslash, a variable, a command substitution and a
  // line break. If the quoting broke, the text after the line break could run as commands of its
  // own and create a file named pwned.
  const fs::path hostileParent = root / "Apps 'q\" \\ $VELMORA_UNSET `id` x\nl; touch pwned";
  const fs::path hostileSource = root / "work $(touch pwned) 'it''s'" / "Velmora.app";
  fs::create_directories(hostileSource.parent_path());
  fs::rename(source, hostileSource);
  setQuarantine(hostileSource);
  // Marking the inner executable as well shows that the attribute is removed throughout the bundle
  // and not just from its top folder.
  setQuarantine(hostileSource / "Contents" / "MacOS" / "Velmora");

  writeEarlierInstallation(hostileParent);
  // The hostile path starts with "Apps" and a space, so a script that split it there would hit
  // exactly this folder.
  writeEarlierInstallation(root / "Apps");  // a sibling folder that must stay as it is
  fixtures::writeBundle(hostileParent / "Other.app", {});
  const auto siblingBefore = testing::treeContents(root / "Apps");
  const auto otherBefore = testing::treeContents(hostileParent / "Other.app");
  // A path split into words could also create new entries in root; comparing the names before and
  // after finds them.
  const auto rootBefore = testing::entryNames(root.path());

  const ScopedToolTable elevation(withShellElevation());
  install({hostileSource, hostileParent / "Velmora.app", true});

  EXPECT_EQ(testing::treeContents(hostileParent / "Velmora.app"),
            testing::treeContents(hostileSource));
  EXPECT_EQ(testing::entryNames(hostileParent),
            (std::vector<std::string>{"Other.app", "Velmora.app"}));
  EXPECT_EQ(testing::treeContents(hostileParent / "Other.app"), otherBefore);
  EXPECT_EQ(testing::treeContents(root / "Apps"), siblingBefore);
  EXPECT_EQ(testing::entryNames(root.path()), rootBefore);
  // A relative path, because an injected touch would run in the working directory of the test.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(readQuarantine(hostileParent / "Velmora.app"), std::nullopt);
  EXPECT_EQ(readQuarantine(hostileParent / "Velmora.app" / "Contents" / "MacOS" / "Velmora"),
            std::nullopt);
  EXPECT_TRUE(readQuarantine(hostileSource).has_value()) << "the source is never changed";
  EXPECT_EQ(reported, (std::vector<double>{1.0}));
}

TEST_F(Placement, TheAdministratorScriptMakesAMissingTargetFolder) {
  const ScopedToolTable elevation(withShellElevation());
  const fs::path missing = root / "opt" / "Apps";
  install({source, missing / "Velmora.app", true});
  // Neither opt nor Apps exists beforehand. Comparing the parent folders instead of the bundles
  // also shows that no hidden copy was left beside the placed one.
  EXPECT_EQ(testing::treeContents(missing), testing::treeContents(source.parent_path()));
  EXPECT_EQ(reported, (std::vector<double>{1.0}));
}

// The failing copy that gives copyFailed on the direct path gives permissionDenied here, since the
// installer sees only the outcome of the elevated script. text() is the script's stderr without
// the prefix that errorDescription() adds.
TEST_F(Placement, AFailedCopyInTheAdministratorScriptIsAPermissionFailure) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  ToolTable tools = withShellElevation();
  tools.copy = failingCopy("cp: cannot create directory: Read-only file system\n");
  const ScopedToolTable fake(tools);
  const auto error = failure(plan(true));
  EXPECT_EQ(error.kind(), InstallError::Case::permissionDenied);
  EXPECT_EQ(error.text(), "cp: cannot create directory: Read-only file system\n");
  EXPECT_EQ(testing::treeContents(target), before);
  EXPECT_TRUE(reported.empty());
}

// Status 126, or stderr holding "-128" or "User canceled", counts as a cancel. The match is
// case-sensitive: "user canceled" with status 1 is a refusal. A refusal without any text gets a
// fixed wording, so the message does not end at the colon.
TEST_F(Placement, TheElevationToolsAnswerDecidesBetweenCancelAndRefusal) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  // No description: the user dismissed the prompt, which is a cancel.
  const struct {
    std::string stderrText;
    int status;
    std::optional<std::string> refusal;
  } cases[] = {
      {"execution error: User canceled. (-128)\n", 1, std::nullopt},
      {"-128", 1, std::nullopt},
      {"User canceled", 1, std::nullopt},
      {"", 126, std::nullopt},
      {"user canceled", 1, "权限被拒绝：user canceled"},
      {"Error executing command as another user: Not authorized\n", 127,
       "权限被拒绝：Error executing command as another user: Not authorized\n"},
      {"", 1, "权限被拒绝：提权被拒绝"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ToolTable tools = systemToolTable();
    // The script ignores its arguments and only answers, so nothing can be placed in any of the
    // cases. The counter gives each case its own file: elevate0, elevate1 and so on.
    const auto tool = testing::writeScript(
        bin, "elevate" + std::to_string(n++),
        "printf %s " + shellQuoted(c.stderrText) + " >&2\nexit " + std::to_string(c.status));
    tools.elevation.command = {tool.string(), {}, {}};
    const ScopedToolTable fake(tools);
    if (c.refusal) {
      const auto error = failure(plan(true));
      EXPECT_EQ(error.kind(), InstallError::Case::permissionDenied) << c.stderrText;
      EXPECT_EQ(error.errorDescription(), *c.refusal);
    } else {
      // Calls the installer directly because failure() returns InstallErrors only, while a
      // dismissed prompt has to arrive as Cancelled with its own message.
      try {
        Installer::install(plan(true), {}, {});
        ADD_FAILURE() << "placed although the prompt was dismissed: " << c.stderrText;
      } catch (const Cancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "已取消安装。");
      }
    }
  }
  EXPECT_EQ(testing::treeContents(target), before);
  EXPECT_TRUE(reported.empty());
}

TEST_F(Placement, AnElevationToolThatCannotStartPassesItsStartErrorOn) {
  ToolTable tools = systemToolTable();
  tools.elevation.command.path = (bin / "no-such-elevation").string();
  const ScopedToolTable fake(tools);
  // As with the copy tool, a start error is neither a refusal nor a cancel.
  EXPECT_THROW(install(plan(true)), std::system_error);
  EXPECT_TRUE(reported.empty());
}

// A tool that, once started (after copying, for a copy tool), stays until it is stopped.
class PlacementCancel : public Placement {
 protected:
  // `started` tells the test that the tool has reached its waiting point; `helper` holds the
  // process ID of the sleep it started.
  fs::path started = root / "started";
  fs::path helper = root / "helper.pid";

  // Runs `first`, then starts a sleep in the background and waits for it. The ID is written before
  // `started` appears, so whoever sees the marker can rely on the ID. The sleep is a child of the
  // script, not of the test, so ending the script alone would leave it running.
  ToolCommand lingering(const std::string& name, const std::string& first) {
    return {testing::writeScript(bin, name,
                                 first + "\nsleep 600 & echo $! > '" + helper.string() +
                                     "'\necho yes > '" + started.string() + "'\nwait")
                .string(),
            {},
            {}};
  }

  // True when the placement ended as a cancel.
  bool cancelledOnceStarted(const InstallPlan& p) {
    // The stop is requested from a second thread, because install() blocks this one. `stop` is
    // declared before the thread that uses it and is therefore destroyed after it.
    stop_source stop;
    jthread stopper([&] {
      if (testing::eventually([&] { return fs::exists(started); })) stop.request_stop();
    });
    try {
      Installer::install(
          p, [this](double f) { reported.push_back(f); }, stop.get_token());
    } catch (const Cancelled&) {
      return true;
    }
    return false;
  }
};

TEST_F(PlacementCancel, AStopDuringTheCopyOrAtThePromptLeavesTheEarlierInstallation) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  const struct {
    std::string name;
    bool needsPrivilege;
  } cases[] = {{"copy", false}, {"password prompt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker left from the previous case would trigger the stop before this tool had started,
    // and an old ID file would point the check below at the wrong process.
    fs::remove(started);
    fs::remove(helper);
    ToolTable tools = systemToolTable();
    // The copy is completed before the tool lingers, so a full hidden copy exists when the stop
    // arrives and has to be removed again. In the privileged case the elevation tool lingers
    // without running the script, so no copy is made.
    tools.copy = lingering("copy", "/usr/bin/cp -a -T -- \"$1\" \"$2\"");
    tools.elevation.command = lingering("elevate", "");
    tools.elevation.form = ElevationForm::shellScript;
    const ScopedToolTable fake(tools);
    EXPECT_TRUE(cancelledOnceStarted(plan(c.needsPrivilege)));
    EXPECT_EQ(testing::treeContents(target), before);
    const pid_t pid = testing::pidWrittenTo(helper);
    // The sleep must end along with the script that started it. Its end is not tied to the return
    // of install(), hence the polling.
    EXPECT_TRUE(testing::eventually([&] { return testing::processGone(pid); }));
  }
  EXPECT_TRUE(reported.empty());
  // Stopped tools must also have been waited for; a zombie would still be listed as a child.
  EXPECT_TRUE(testing::childProcesses().empty());
}

TEST_F(Placement, AStopRequestedBeforehandTouchesNothing) {
  writeEarlierInstallation(target);
  const auto before = testing::treeContents(target);
  stop_source stop;
  stop.request_stop();
  for (const bool needsPrivilege : {false, true}) {
    // This elevation would really place the bundle, so if the stop were ignored the privileged
    // round would show a changed folder.
    const ScopedToolTable elevation(withShellElevation());
    try {
      Installer::install(plan(needsPrivilege), {}, stop.get_token());
      ADD_FAILURE() << "placed after a stop";
    } catch (const Cancelled&) {
    }
    EXPECT_EQ(testing::treeContents(target), before);
  }
}

// Read-only folders inside an earlier installation (or anything it left behind) must not make
// its removal fail quietly and leave a hidden copy beside the new one.
TEST_F(Placement, AnEarlierInstallationWithReadOnlyFoldersGoesCompletely) {
  // Root can delete from read-only folders regardless of their mode, so the test proves something
  // only under ordinary permissions.
  const testing::OrdinaryPermissions ordinary;
  if (!ordinary.ready()) GTEST_SKIP() << ordinary.reason();
  writeEarlierInstallation(target);
  const fs::path locked = target / "Velmora.app" / "Contents" / "Locked";
  fs::create_directories(locked / "Inner");
  testing::writeBytes(locked / "Inner" / "file", {'l'});
  // Write permission goes last, since the file could not be created without it. What remains lets
  // the owner list the folders but not remove their entries, so the removal has to restore write
  // permission first.
  fs::permissions(locked / "Inner", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  install(plan(false));
  EXPECT_EQ(testing::entryNames(target), (std::vector<std::string>{"Velmora.app"}));
  EXPECT_EQ(testing::treeContents(target / "Velmora.app"), testing::treeContents(source));
}

// Hidden copies that a crashed placement left beside the destination go before the next one;
// anything else beside it stays.
TEST_F(Placement, StaleHiddenCopiesOfAnEarlierRunAreSweptOnBothPaths) {
  const std::vector<std::string> stale = {".Velmora.app.incoming-4F1C",
                                          ".Velmora.app.previous-4F1C"};
  // Near misses of the pattern: another bundle's name, nothing after the final dash, no leading
  // dot, and a different tag.
  const std::vector<std::string> unrelated = {".Other.app.incoming-1", ".Velmora.app.incoming-",
                                              "Velmora.app.previous-1", ".Velmora.app.backup"};
  // The stale copies are made anew for the second round, which also replaces the bundle that the
  // first round placed.
  for (const bool needsPrivilege : {false, true}) {
    SCOPED_TRACE(needsPrivilege ? "administrator script" : "direct");
    for (const auto& name : stale) {
      fs::create_directories(target / name / "Contents" / "Locked");
      fs::permissions(target / name / "Contents" / "Locked",
                      fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const auto& name : unrelated) testing::writeBytes(target / name, {'u'});
    const ScopedToolTable elevation(withShellElevation());
    install(plan(needsPrivilege));
    std::vector<std::string> expected = unrelated;
    expected.push_back("Velmora.app");
    // entryNames() returns sorted names, so the expected list has to be sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::entryNames(target), expected);
  }
}

// Only a hidden copy whose installer has ended is stale: one of a process that still runs is
// another installer's work in progress and stays; this process's own leftovers go.
TEST_F(Placement, TheSweepKeepsTheHiddenCopiesOfAProcessThatStillRuns) {
  testing::BackgroundProgram running("/bin/sleep", {"60"});
  const pid_t live = running.pid();
  pid_t gone = 0;
  {
    testing::BackgroundProgram ended("/bin/true", {});
    // Waiting lets the program finish, so its ID can then represent an installer that has ended.
    ended.waitAtMost(std::chrono::seconds(10));
    gone = ended.pid();
  }
  const std::string own = std::to_string(::getpid());
  // The number after "incoming-" or "previous-" is the owner's process ID. Swept are the ID of an
  // ended process, this test's own ID although it still runs, and a name such as ".incoming-C"
  // that carries no ID at all.
  const std::vector<std::string> swept = {".Velmora.app.incoming-" + std::to_string(gone) + "-A",
                                          ".Velmora.app.previous-" + own + "-B", ".Velmora.app.incoming-C"};
  const std::vector<std::string> kept = {".Velmora.app.incoming-" + std::to_string(live) + "-D",
                                         ".Velmora.app.previous-" + std::to_string(live) + "-E"};
  for (const bool needsPrivilege : {false, true}) {
    SCOPED_TRACE(needsPrivilege ? "administrator script" : "direct");
    for (const auto& name : swept) fs::create_directories(target / name / "Contents");
    for (const auto& name : kept) fs::create_directories(target / name / "Contents");
    const ScopedToolTable elevation(withShellElevation());
    install(plan(needsPrivilege));
    std::vector<std::string> expected = kept;
    expected.push_back("Velmora.app");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::entryNames(target), expected);
  }
}

// Two placements into one folder at once take turns: the second waits for the first (here, a
// copy that takes a second), then places; neither sees the other's half-made copy.
TEST_F(Placement, PlacementsIntoOneFolderTakeTurns) {
  ToolTable tools = systemToolTable();
  tools.copy = {testing::writeScript(bin, "slow-copy", "sleep 1\nexec /usr/bin/cp -a -T -- \"$1\" \"$2\"").string(), {}, {}};
  const ScopedToolTable slow(tools);
  const fs::path otherSource = root / "other" / "Velmora.app";
  fixtures::BundleRecipe other;
  other.version = "2.0.34";
  fixtures::writeBundle(otherSource, other);
  // An exception leaving a std::thread's function would end the whole test program, so each thread
  // stores its own, and they are read only after the joins.
  std::exception_ptr firstError, secondError;
  const auto start = std::chrono::steady_clock::now();
  std::thread first([&] {
    try {
      Installer::install({source, target / "Velmora.app", false}, {});
    } catch (...) {
      firstError = std::current_exception();
    }
  });
  std::thread second([&] {
    try {
      Installer::install({otherSource, target / "Velmora.app", false}, {});
    } catch (...) {
      secondError = std::current_exception();
    }
  });
  first.join();
  second.join();
  EXPECT_FALSE(firstError);
  EXPECT_FALSE(secondError);
  // Two copies of at least one second each need two seconds in turn; run side by side they could
  // finish in little more than one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the copies overlapped";
  EXPECT_EQ(testing::entryNames(target), (std::vector<std::string>{"Velmora.app"}));
  const auto placed = testing::treeContents(target / "Velmora.app");
  // Which thread gets the first turn is open, so either version may be the final one. A mixture of
  // the two would match neither tree.
  EXPECT_TRUE(placed == testing::treeContents(source) || placed == testing::treeContents(otherSource));
}

// A placement waiting for another one's turn can be cancelled.
TEST_F(Placement, WaitingForTheFoldersTurnEndsOnAStop) {
  // The lock is held until the test ends, so install() cannot get its turn and the stop is its
  // only way out. The 300 ms give it time to reach the wait.
  FolderLock held = FolderLock::acquire(target);
  stop_source stop;
  jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  EXPECT_THROW(Installer::install(plan(false), {}, stop.get_token()), Cancelled);
  EXPECT_EQ(testing::entryNames(target), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
