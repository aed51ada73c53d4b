/*
 * Checks how selectLaunchMode turns a list of arguments into a mode and its values. Rows of a
 * table go through select, which puts a program path in front, and the resulting fields are
 * compared with the row. The last test calls selectLaunchMode directly, to show what happens
 * without that path.
 */
#include <gtest/gtest.h>

#include "launch/LaunchMode.h"

namespace velmora {
namespace {

using K = LaunchModeKind;

// Defaults stand for what a row leaves out: the phase is idle and the optional values are unset.
// Rows fill the fields by position, so a new field belongs at the end, or the existing rows shift.
struct ModeCase {
  std::vector<std::string> args;  // without the program path
  K kind;
  std::string snapshotPath = "";
  std::string phase = "idle";
  std::optional<std::string> appearance = std::nullopt;
  std::optional<std::string> lang = std::nullopt;
  std::optional<std::string> target = std::nullopt;
  std::optional<std::string> package = std::nullopt;
};

// The list is taken by value, so the path is inserted into a copy and the caller's row stays as
// written.
LaunchMode select(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/velmora-installer");
  return selectLaunchMode(args);
}

// Rows naming several modes fix their rank: self-test, unattended, snapshot, string table audit,
// detection audit, help, version. For a repeated option the first value counts, so busy wins over
// done. A --snapshot with nothing after it selects no mode, but it takes even --phase as its path,
// and that --phase is still read as an option too.
TEST(LaunchMode, SelectsTheModeAndItsValues) {
  const ModeCase cases[] = {
      {{}, K::windowed},
      {{"--selftest"}, K::selfTest},
      {{"--selftest", "--snapshot", "/tmp/a.png"}, K::selfTest, "", "idle"},
      {{"--l10n", "--selftest"}, K::selfTest},
      {{"--detect", "--selftest"}, K::selfTest},
      {{"--detect", "--snapshot"}, K::detectionAudit},
      {{"--snapshot", "/tmp/a.png", "--phase"}, K::snapshot, "/tmp/a.png", "idle"},
      {{"--snapshot", "/tmp/a.png", "--phase", "busy", "--phase", "done"}, K::snapshot,
       "/tmp/a.png", "busy"},
      {{"--snapshot", "/tmp/a.png", "--snapshot", "/tmp/b.png"}, K::snapshot, "/tmp/a.png"},
      {{"--snapshot", "/tmp/a.png", "--lang"}, K::snapshot, "/tmp/a.png"},
      {{"--l10n", "--lang"}, K::stringTableAudit},
      {{"--l10n", "--lang", "zh_TW"}, K::stringTableAudit, "", "idle", std::nullopt, "zh_TW"},
      {{"--snapshot", "/tmp/a.png", "--l10n"}, K::snapshot, "/tmp/a.png"},
      {{"--l10n", "--detect"}, K::stringTableAudit},
      {{"--detect"}, K::detectionAudit},
      {{"--lang", "fr"}, K::windowed, "", "idle", std::nullopt, "fr"},
      {{"--selftest=1"}, K::windowed},
      {{"--SELFTEST"}, K::windowed},
      {{"--Snapshot", "/tmp/a.png"}, K::windowed},
      {{"--snapshot", "--phase", "done"}, K::snapshot, "--phase", "done"},
      {{"--snapshot", "/tmp/a.png", "--appearance", "dark", "--lang", "ar", "--phase", "failed"},
       K::snapshot, "/tmp/a.png", "failed", "dark", "ar"},
      {{"--snapshot", "/tmp/a.png", "--appearance"}, K::snapshot, "/tmp/a.png"},
      {{"--snapshot"}, K::windowed},
      {{"--help"}, K::help},
      {{"--version"}, K::version},
      {{"--help", "--version"}, K::help},
      {{"--version", "--help"}, K::help},
      {{"--help", "--selftest"}, K::selfTest},
      {{"--detect", "--help"}, K::detectionAudit},
      {{"--snapshot", "/tmp/a.png", "--version"}, K::snapshot, "/tmp/a.png"},
      {{"-h"}, K::windowed},
      {{"--HELP"}, K::windowed},
      {{"--unattended"}, K::unattended},
      {{"--unattended", "--selftest"}, K::selfTest},
      {{"--snapshot", "/tmp/a.png", "--unattended"}, K::unattended},
      {{"--help", "--unattended"}, K::unattended},
      {{"--unattended", "--target", "/opt/Apps", "--package", "/tmp/V.tar.xz"}, K::unattended, "", "idle",
       std::nullopt, std::nullopt, "/opt/Apps", "/tmp/V.tar.xz"},
      {{"--package", "/tmp/V.tar.xz"}, K::windowed, "", "idle", std::nullopt, std::nullopt, std::nullopt,
       "/tmp/V.tar.xz"},
      {{"--selftest", "--install", "--target", "/opt/Apps"}, K::selfTest, "", "idle", std::nullopt, std::nullopt,
       "/opt/Apps"},
      {{"--UNATTENDED"}, K::windowed},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const LaunchMode mode = select(c.args);
    EXPECT_EQ(mode.kind, c.kind);
    // Rows for other modes may still pass --snapshot with a path, as a self-test row does; what
    // snapshotPath holds there is left open.
    if (c.kind == K::snapshot) {
      EXPECT_EQ(mode.snapshotPath, c.snapshotPath);
    }
    EXPECT_EQ(mode.phase, c.phase);
    EXPECT_EQ(mode.appearance, c.appearance);
    EXPECT_EQ(mode.lang, c.lang);
    EXPECT_EQ(mode.target, c.target);
    EXPECT_EQ(mode.package, c.package);
  }
}

TEST(LaunchMode, ElementZeroIsExaminedToo) {
  EXPECT_EQ(selectLaunchMode({"--detect"}).kind, K::detectionAudit);
  EXPECT_EQ(selectLaunchMode({}).kind, K::windowed);
}

}  // namespace
}  // namespace velmora
