// What the checks learn from tar's listing as it unpacks: packages made here with the real tar,
// whose members come in a chosen order, so that the entry tar finishes last is the one that
// matters; and listings read line by line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "install/TarListing.h"
#include "install/UnpackedSize.h"
#include "install/Unpacking.h"
#include "platform/ToolTable.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Installer::TarListing;

constexpr std::int64_t kMiB = 1024 * 1024;

class TarListingOfAPackage : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path source = root / "source";
  fs::path bundle = source / "Velmora.app";
  fs::path resources = bundle / "Contents" / "Resources";
  fs::path work = root / "work";
  testing::ScopedEnvironment targetDir{"VELMORA_TARGET_DIR", (root / "Applications").string()};

  void SetUp() override {
    fixtures::writeBundle(bundle, {});
    fs::create_directories(resources);
    fs::create_directories(work);
  }

  // The bundle packed by the real tar with `member` as the archive's last member, or as its
  // first when `last` is false.
  fs::path packedWith(const std::string& member, bool last = true) {
    const fs::path plain = root / "Velmora.tar";
    fs::remove(plain);
    fs::remove(root / "Velmora.tar.xz");
    const auto run = [](const std::string& tool, const std::vector<std::string>& args) {
      const testing::ProgramResult done = testing::runProgram(tool, args);
      EXPECT_EQ(done.status, 0) << tool << ": " << done.err;
    };
    const std::string tar = "/usr/bin/tar";
    const std::vector<std::string> rest{"-C", source.string(), "--exclude=./" + member, "-S"};
    const std::vector<std::string> one{"-C", source.string(), "-S"};
    std::vector<std::string> first = last ? rest : one, second = last ? one : rest;
    first.insert(first.end(), {"-cf", plain.string(), last ? "./Velmora.app" : "./" + member});
    second.insert(second.end(), {"-rf", plain.string(), last ? "./" + member : "./Velmora.app"});
    run(tar, first);
    run(tar, second);
    run("/usr/bin/xz", {plain.string()});
    return root / "Velmora.tar.xz";
  }
  fs::path packedWithLast(const std::string& member) { return packedWith(member); }

  // The refusal's description, or "" when the package passes.
  std::string refusal(const fs::path& archive) {
    try {
      Installer::extract(archive, work, HostArch::x64);
      return "";
    } catch (const InstallError& e) {
      return e.errorDescription();
    }
  }
};

// A link whose target leaves its folder is written by tar as a placeholder file at first and
// made a link only at tar's end, however early it comes in the archive.
TEST_F(TarListingOfAPackage, WhatTarWritesLastIsRefusedAsAnythingElseIs) {
  const std::string inResources = "Velmora.app/Contents/Resources/";
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string refusal;
  } cases[] = {
      {"a link leading out of the bundle",
       [](const fs::path& p) { fs::create_symlink("../../../../outside", p); },
       "安装包里的符号链接指向包外：Velmora.app/Contents/Resources/last"},
      {"a link that stays in the folder, not in the bundle",
       [](const fs::path& p) { fs::create_symlink("../../..", p); },
       "安装包里的符号链接指向包外：Velmora.app/Contents/Resources/last"},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "安装包里有不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）：Velmora.app/Contents/Resources/last"},
  };
  for (const auto& c : cases) {
    fs::remove(resources / "last");
    c.make(resources / "last");
    for (const bool last : {true, false}) {
      EXPECT_NE(refusal(packedWith(inResources + "last", last)).find(c.refusal), std::string::npos)
          << c.name << (last ? ", last in the archive" : ", first in the archive");
    }
  }
}

TEST_F(TarListingOfAPackage, AMainExecutableWrittenLastMustStillHoldTheHostArchitecture) {
  const fs::path executable = bundle / "Contents" / "MacOS" / "Velmora";
  testing::writeBytes(executable, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  EXPECT_NE(refusal(packedWithLast("Velmora.app/Contents/MacOS/Velmora")).find("lipo 无法读取架构"), std::string::npos);
}

TEST_F(TarListingOfAPackage, TheFileTarWritesLastIsPlacedWithItsMode) {
  testing::writeBytes(resources / "private.txt", {'x'});
  ASSERT_EQ(::chmod((resources / "private.txt").c_str(), 0600), 0);
  ASSERT_EQ(refusal(packedWithLast("Velmora.app/Contents/Resources/private.txt")), "");
  struct stat info {};
  ASSERT_EQ(::lstat((work / "extracted" / "Velmora.app" / "Contents" / "Resources" / "private.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// The folder's size is judged by the listing once tar has ended, with no walk: it must come to
// what a walk finds, the last entry (a sparse file, counted at its full length) and the
// folders tar made on its way included.
TEST_F(TarListingOfAPackage, CountsTheTreeAsAWalkDoesUpToTheLastEntry) {
  fs::create_directories(source / "extra" / "deep");
  fs::create_symlink("deep", source / "extra" / "link");
  fs::create_hard_link(bundle / "Contents" / "Info.plist", source / "extra" / "plist-again");
  const fs::path sparse = source / "extra" / "deep" / "sparse";
  { std::ofstream(sparse) << "x"; }
  fs::resize_file(sparse, 40 * kMiB);
  const fs::path archive = packedWithLast("extra/deep/sparse");
  const fs::path folder = work / "extracted";
  fs::create_directories(folder);
  const std::optional<TarListing> listing = Installer::unpackArchive(archive, folder, {200 * kMiB}, {});
  ASSERT_TRUE(listing);
  EXPECT_GE(listing->size(), 40 * kMiB);
  EXPECT_EQ(listing->size(), unpackedSize(folder));
}

TEST_F(TarListingOfAPackage, PassingTheLimitWithTheLastEntryIsStillTooLarge) {
  const fs::path sparse = resources / "sparse";
  { std::ofstream(sparse) << "x"; }
  fs::resize_file(sparse, 70 * kMiB);
  const fs::path archive = packedWithLast("Velmora.app/Contents/Resources/sparse");
  const fs::path folder = work / "extracted";
  fs::create_directories(folder);
  try {
    Installer::unpackArchive(archive, folder, {64 * kMiB}, {});
    FAIL() << "unpacked past the limit";
  } catch (const InstallError& e) {
    EXPECT_NE(e.errorDescription().find("解压出的内容超过上限"), std::string::npos) << e.errorDescription();
  }
  EXPECT_TRUE(fs::is_empty(folder));
}

// A tar that lists nothing, or something else, gives no account of the tree: it is walked.
TEST_F(TarListingOfAPackage, AListingNotUnderstoodIsNoAccountOfTheTree) {
  fs::create_symlink("../../../../outside", resources / "escape");
  const fs::path archive = packedWithLast("Velmora.app/Contents/Resources/escape");
  for (const char* body : {"exec /usr/bin/tar \"$@\" >/dev/null", "echo 'x listed otherwise'\nexec /usr/bin/tar \"$@\""}) {
    ToolTable tools = systemToolTable();
    tools.tar.path = testing::writeScript(root / "bin", "tar", body).string();
    const ScopedToolTable scoped(tools);
    const fs::path folder = work / "extracted";
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_FALSE(Installer::unpackArchive(archive, folder, {64 * kMiB}, {})) << body;
    EXPECT_NE(refusal(archive).find("安装包里的符号链接指向包外"), std::string::npos) << body;
  }
}

TEST(TarListing, ReadsNamesAndTypesFromLinesInAnyPieces) {
  testing::TempDir root;
  const std::string text =
      "drwxr-xr-x 0/0               0 2024-01-01 00:00 \"./A.app/\"\n"
      "drwxr-xr-x                  Creating directory: \"A.app/Made\"\n"
      "lrwxrwxrwx 0/0               0 2024-01-01 00:00 \"A.app/Made/l \\\"in\\\" -> k\" -> \"../x\"\n"
      "hrw-r--r-- 0/0               0 2024-01-01 00:00 \"A.app//./h\\n\\377\" link to \"A.app/f\"\n"
      "prw-r--r-- 0/0               0 2024-01-01 00:00 \"A.app/fifo\"\n"
      "-rw-r--r-- 0/0               3 2024-01-01 00:00 \"A.app/Made/file\"\n"
      "-rw-r--r-- 0/0               3 2024-01-01 00:00 \"Other.app/gone\"\n";
  // Only a regular file that is there when it is finished is settled.
  fs::create_directories(root / "A.app" / "Made");
  testing::writeBytes(root / "A.app" / "Made" / "file", {'x'});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    TarListing listing(root.path());
    for (std::size_t at = 0; at < text.size(); at += piece) listing.take(std::string_view(text).substr(at, piece));
    listing.ended();
    ASSERT_TRUE(listing.complete()) << piece;
    EXPECT_EQ(listing.unsettled("A.app"),
              (std::vector<std::string>{"A.app", "A.app/Made", "A.app/Made/l \"in\" -> k", "A.app/fifo",
                                        "A.app/h\n\377"}))
        << piece;
    EXPECT_EQ(listing.unsettled("Other.app"), (std::vector<std::string>{"Other.app", "Other.app/gone"})) << piece;
    EXPECT_EQ(listing.settledCount(), 1u) << piece;
  }
}

TEST(TarListing, ALineNotUnderstoodOrANameLeavingTheFolderMakesItIncomplete) {
  testing::TempDir root;
  const std::string head = "-rw-r--r-- 0/0               3 2024-01-01 00:00 ";
  for (const std::string& line : {
           std::string("not a listing"),
           head + "\"/A.app/abs\"",
           head + "\"A.app/../up\"",
           head + "\"A.app/unterminated",
           head + "\"A.app/bad\\qescape\"",
           head + "\"A.app/f\" trailing",
           head + "\"A.app/f\" -> \"a regular file has no target\"",
           std::string("lrwxrwxrwx 0/0 0 2024-01-01 00:00 \"A.app/l\" -> \"x\" more"),
           std::string("V--------- 0/0 0 2024-01-01 00:00 \"label\"--Volume Header--"),
       }) {
    TarListing listing(root.path());
    listing.take(head + "\"A.app/first\"\n" + line + "\n");
    listing.ended();
    EXPECT_FALSE(listing.complete()) << line;
  }
}

}  // namespace
}  // namespace velmora
