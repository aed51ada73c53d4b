// The inspection of an unpacked package, on folders made by hand: the cases tar would not make
// from a package, or that are quicker to state this way.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "InstallFixtures.h"
#include "install/Installer.h"
#include "platform/StopToken.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Gives each test a complete bundle in a temporary folder of its own, which a test then spoils in
// one respect before asking refusal() for the verdict. Members are initialised in the order they
// are declared, so root has to stay first: both paths and the environment value are built from it.
class Inspection : public ::testing::Test {
 protected:
  testing::TempDir root;
  fs::path extracted = root / "extracted";
  fs::path bundle = extracted / "Velmora.app";
  testing::ScopedEnvironment targetDir{"VELMORA_TARGET_DIR", (root / "Applications").string()};

  void SetUp() override { freshBundle(); }

  // Clears the whole extraction folder, not just the bundle, so that a link or a second .app left
  // by one row cannot decide the next. Tables that spoil the bundle row by row call this at the
  // start of each row.
  void freshBundle() {
    fs::remove_all(extracted);
    fixtures::writeBundle(bundle, {});
    fs::create_directories(bundle / "Contents" / "Resources");
  }

  // The description of the refusal, or "" when the inspection passes.
  std::string refusal(HostArch host = HostArch::x64) {
    // Only InstallError becomes text. Anything else thrown by the inspection leaves this function
    // and fails the test.
    try {
      Installer::inspectUnpacked(extracted, host);
      return "";
    } catch (const InstallError& e) {
      return e.errorDescription();
    }
  }
};

// The refusal up to the link's name. Rows append "name -> target"; the loop row uses the bare
// prefix, leaving open which of its two links is reported.
constexpr const char* kOutside =
    "解压失败：安装包里的符号链接指向包外：Velmora.app/Contents/Resources/";

// Targets count from Contents/Resources: "../.." is Velmora.app itself and passes, while
// "../../.." is the extraction folder and is refused. "round" ends at the bundle again but is
// refused for leaving it on the way. A target that does not exist is no reason to refuse.
TEST_F(Inspection, LinksMustStayInsideTheBundleAsWrittenAndAsResolved) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // in Contents/Resources: name, target
    std::string refusal;
  } cases[] = {
      {"within", {{"Current", "."}, {"main", "../MacOS/Velmora"}, {"top", "../.."}}, ""},
      {"dangling within", {{"later", "not-yet"}}, ""},
      {"up and out", {{"up", "../../.."}}, std::string(kOutside) + "up -> ../../.."},
      {"out and back in by name",
       {{"round", "../../../Velmora.app"}},
       std::string(kOutside) + "round -> ../../../Velmora.app"},
      {"absolute", {{"system", "/etc"}}, std::string(kOutside) + "system -> /etc"},
      // Written, "deep/up/../../.." stays inside; resolved, deep/up is Contents, and two
      // steps up from there leave the bundle.
      {"out through another link",
       {{"deep/up", "../.."}, {"sneak", "deep/up/../../.."}},
       std::string(kOutside) + "sneak -> deep/up/../../.."},
      {"a loop", {{"a", "b"}, {"b", "a"}}, kOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBundle();
    const fs::path resources = bundle / "Contents" / "Resources";
    for (const auto& [name, target] : c.links) {
      // Makes "deep" for the link deep/up; for a plain name the parent is Resources, which is
      // already there. Links are made in the row's order, so deep/up exists before the link that
      // runs through it.
      fs::create_directories((resources / name).parent_path());
      fs::create_symlink(target, resources / name);
    }
    const std::string description = refusal();
    if (c.refusal.empty()) {
      EXPECT_EQ(description, "");
    } else {
      // Compared as a prefix for the sake of the loop row; the other refused rows spell out the
      // link and its target.
      EXPECT_TRUE(description.starts_with(c.refusal)) << description;
    }
  }
}

// Each row puts one entry of a forbidden type into an otherwise good bundle, and the refusal must
// name both the rule and the entry's path from the top of the package.
TEST_F(Inspection, OnlyFoldersRegularFilesAndLinksMayBeInside) {
  const fs::path resources = bundle / "Contents" / "Resources";
  const struct {
    std::string name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
  } cases[] = {
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"socket",
       [](const fs::path& p) {
         // Binding is what creates the socket's entry in the folder. The entry outlives the
         // descriptor, so closing it still leaves something for the inspection to find.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return made;
       }},
      {"device",
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBundle();
    if (!c.make(resources / c.name)) {
      // Device nodes need root; the other types must be possible anywhere.
      if (c.name == "device" && ::geteuid() != 0) {
        // Printed instead of using GTEST_SKIP, which would return from the test and report it as
        // skipped although the other rows had run.
        std::cout << "[ SKIPPED  ] the device row: only root can make a device node\n";
      } else {
        ADD_FAILURE() << "cannot make a " << c.name << ": " << std::strerror(errno);
      }
      continue;
    }
    EXPECT_EQ(refusal(),
              "解压失败：安装包里有不允许的文件类型（只允许文件夹、普通文件和指向包内的符号链接）："
              "Velmora.app/Contents/Resources/" +
                  c.name);
  }
}

// The inspection changes modes on disk. Set-ID and sticky bits go, as does write access for group
// and others, and both then get the owner's read and execute bits. So 02711 becomes 0755, 0600
// becomes 0644, and 0444 stays, because the owner's missing write bit is not added.
TEST_F(Inspection, ModesAreMadeFitToPlace) {
  const fs::path resources = bundle / "Contents" / "Resources";
  const struct {
    std::string name;
    bool folder;
    mode_t unpacked;
    mode_t placed;
  } cases[] = {
      {"setuid-tool", false, 04755, 0755},  {"setgid-tool", false, 02711, 0755},
      {"shared.txt", false, 0666, 0644},    {"private.txt", false, 0600, 0644},
      {"owner-tool", false, 0700, 0755},    {"read-only.txt", false, 0444, 0444},
      {"setgid-folder", true, 02775, 0755}, {"sticky-folder", true, 01777, 0755},
      {"owner-folder", true, 0700, 0755},
  };
  for (const auto& c : cases) {
    if (c.folder)
      fs::create_directory(resources / c.name);
    else
      testing::writeBytes(resources / c.name, {'x'});
    // Set explicitly after creation, because the umask would take bits away from a mode given
    // while creating.
    ASSERT_EQ(::chmod((resources / c.name).c_str(), c.unpacked), 0);
  }
  // The bundle's top folder must be corrected as well, not only what lies below it.
  ASSERT_EQ(::chmod(bundle.c_str(), 02777), 0);
  // This call does the work: one inspection corrects all the entries made above, and the loop
  // below reads the results.
  ASSERT_EQ(refusal(), "");
  for (const auto& c : cases) {
    struct stat info {};
    ASSERT_EQ(::lstat((resources / c.name).c_str(), &info), 0);
    // The mask removes the file type and keeps the set-ID and sticky bits, so a leftover one would
    // show.
    EXPECT_EQ(info.st_mode & 07777, c.placed) << c.name;
  }
  struct stat info {};
  ASSERT_EQ(::lstat(bundle.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// A good Velmora.app is present in each row, so a refusal can only come from the second entry.
// Even a link to that good bundle is refused, whereas Notes.app.txt passes because its name does
// not end in .app.
TEST_F(Inspection, EveryAppAtTheTopMustBeARealFolder) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string refusal;
  } cases[] = {
      {"Other.app", [](const fs::path& p) { testing::writeBytes(p, {'x'}); },
       "解压失败：安装包顶层的 Other.app 不是真正的文件夹"},
      {"Other.app", [&](const fs::path& p) { fs::create_directory_symlink(bundle, p); },
       "解压失败：安装包顶层的 Other.app 不是真正的文件夹"},
      {"Notes.app.txt", [](const fs::path& p) { testing::writeBytes(p, {'x'}); }, ""},
  };
  for (const auto& c : cases) {
    freshBundle();
    c.make(extracted / c.name);
    EXPECT_EQ(refusal(), c.refusal) << c.name;
  }
}

// Here the path to the executable is spoiled, not its contents. A missing executable has no
// message of its own: it ends in the same refusal as an unreadable header.
TEST_F(Inspection, TheMainExecutableMustBeARegularFileOnARealPath) {
  const fs::path contents = bundle / "Contents";
  const struct {
    std::string name;
    std::function<void()> change;
    std::string refusal;
  } cases[] = {
      {"MacOS is a link",
       [&] {
         // The rename has to come first to free the name MacOS. The link then leads to the same
         // executable and stays inside the bundle, so the refusal is about the link itself.
         fs::rename(contents / "MacOS", contents / "Resources" / "bin");
         fs::create_directory_symlink("Resources/bin", contents / "MacOS");
       },
       "解压失败：主程序所在的 Velmora.app/Contents/MacOS 不是真正的文件夹"},
      {"the executable is a folder",
       [&] {
         fs::remove(contents / "MacOS" / "Velmora");
         fs::create_directory(contents / "MacOS" / "Velmora");
       },
       "解压失败：主程序不是包内的普通文件：Velmora.app/Contents/MacOS/Velmora"},
      {"the executable is missing", [&] { fs::remove(contents / "MacOS" / "Velmora"); },
       "解压失败：lipo 无法读取架构"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBundle();
    // The change works on the bundle just rebuilt; run before freshBundle(), it would be wiped
    // out.
    c.change();
    EXPECT_EQ(refusal(), c.refusal);
  }
}

// The architectures come from the executable's Mach-O header; whatever cannot be read there
// fails as lipo's refusal did.
TEST_F(Inspection, TheExecutablesHeaderMustNameTheHostArchitecture) {
  using fixtures::Architectures;
  const auto made = [](Architectures architectures) {
    return fixtures::machOExecutable({.architectures = architectures});
  };
  auto arm64e = made(Architectures::arm64);
  // Magic and CPU type take four bytes each, so the subtype starts at offset 8 and its lowest byte
  // comes first.
  arm64e[8] = 2;  // the subtype, little-endian
  auto cutInHeader = made(Architectures::arm64);
  // A 64-bit Mach-O header has 32 bytes, so 20 end in the middle of it.
  cutInHeader.resize(20);
  auto cutInTable = made(Architectures::universal);
  // A fat header has 8 bytes and each table entry 20, so two architectures need 48; 30 bytes stop
  // just inside the second entry.
  cutInTable.resize(30);
  constexpr const char* kUnreadable = "解压失败：lipo 无法读取架构";
  const struct {
    std::string name;
    std::vector<std::uint8_t> executable;
    // The refusal expected on each host, empty where the executable is accepted. An arm64e
    // executable satisfies an arm64 host but is named as arm64e when an Intel host refuses it.
    std::string onIntel;
    std::string onArm;
  } cases[] = {
      {"universal", made(Architectures::universal), "", ""},
      {"x86_64 only", made(Architectures::x86_64), "",
       "架构不符：期望 arm64，安装包里是 x86_64。请重试让安装器重新选包。"},
      {"arm64e only", arm64e, "架构不符：期望 x86_64，安装包里是 arm64e。请重试让安装器重新选包。",
       ""},
      {"empty", {}, kUnreadable, kUnreadable},
      {"a script", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, kUnreadable, kUnreadable},
      {"cut inside the header", cutInHeader, kUnreadable, kUnreadable},
      {"cut inside the fat table", cutInTable, kUnreadable, kUnreadable},
  };
  const fs::path executable = bundle / "Contents" / "MacOS" / "Velmora";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBundle();
    // Overwrites the existing file, so the mode given by writeBundle stays and only the contents
    // differ between rows.
    testing::writeBytes(executable, c.executable);
    EXPECT_EQ(refusal(HostArch::x64), c.onIntel);
    EXPECT_EQ(refusal(HostArch::arm64), c.onArm);
  }
}

// Calls the inspection directly because refusal() passes no stop token. The bundle from SetUp is
// good, so the stop is the only reason not to finish; returning normally counts as a failure.
TEST_F(Inspection, AStopRequestedBeforeTheArchitectureReadCancels) {
  stop_source stop;
  stop.request_stop();
  try {
    Installer::inspectUnpacked(extracted, HostArch::x64, stop.get_token());
    ADD_FAILURE() << "inspected";
  } catch (const Cancelled&) {
  }
}

}  // namespace
}  // namespace velmora
