/*
 * Checks how the host architecture is decided from two readings, the translation flag and the
 * machine name, and how the evidence text records them. detectWith() supplies both readings as
 * fixed values, so the table covers answers that the test machine may not give. Another test takes
 * the real readings and asserts only what its platform guarantees, and the last one covers the
 * spellings of HostArch and its strict parser.
 */
#include <gtest/gtest.h>

#include "host/ArchitectureDetector.h"

namespace velmora {
namespace {

ArchDetection detectWith(std::optional<std::int32_t> translation, std::string machine) {
  return ArchitectureDetector::detect(
      {[=] { return translation; }, [=] { return machine; }});
}

struct DetectionCase {
  std::optional<std::int32_t> translation;
  std::string machine;
  HostArch arch;
  bool translated;
  std::string evidence;
};

TEST(ArchitectureDetector, DecidesFromBothReadings) {
  // Only a translation of exactly 1 outweighs the machine name: {1, "x86_64"} gives arm64, while 2
  // and -1 leave the name to decide. Names are compared whole, so arm64e, i386 and an empty name
  // end as x64.
  const DetectionCase cases[] = {
      {0, "x86_64", HostArch::x64, false, "sysctl.proc_translated=0，uname -m=x86_64"},
      {0, "arm64", HostArch::arm64, false, "sysctl.proc_translated=0，uname -m=arm64"},
      {1, "x86_64", HostArch::arm64, true,
       "sysctl.proc_translated=1，进程经 Rosetta 运行（uname -m=x86_64 不可采信），宿主机为 "
       "Apple Silicon"},
      {std::nullopt, "x86_64", HostArch::x64, false,
       "sysctl.proc_translated 不可读，uname -m=x86_64"},
      {2, "x86_64", HostArch::x64, false, "sysctl.proc_translated=2，uname -m=x86_64"},
      {-1, "x86_64", HostArch::x64, false, "sysctl.proc_translated=-1，uname -m=x86_64"},
      {2, "arm64", HostArch::arm64, false, "sysctl.proc_translated=2，uname -m=arm64"},
      {0, "arm64e", HostArch::x64, false, "sysctl.proc_translated=0，uname -m=arm64e"},
      {0, "i386", HostArch::x64, false, "sysctl.proc_translated=0，uname -m=i386"},
      {std::nullopt, "", HostArch::x64, false, "sysctl.proc_translated 不可读，uname -m="},
      {1, "arm64", HostArch::arm64, true,
       "sysctl.proc_translated=1，进程经 Rosetta 运行（uname -m=arm64 不可采信），宿主机为 "
       "Apple Silicon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.evidence);
    const ArchDetection d = detectWith(c.translation, c.machine);
    EXPECT_EQ(d.arch, c.arch);
    EXPECT_EQ(d.translated, c.translated);
    // The name is kept as read even when it is overruled: {1, "x86_64"} gives arm64 with machine
    // still "x86_64".
    EXPECT_EQ(d.machine, c.machine);
    EXPECT_EQ(d.evidence, c.evidence);
  }
}

TEST(ArchitectureDetector, LinuxArmMachineNameCountsAsArm64) {
#ifdef __APPLE__
  GTEST_SKIP() << "aarch64 is a Linux spelling";
#else
  const ArchDetection d = detectWith(std::nullopt, "aarch64");
  EXPECT_EQ(d.arch, HostArch::arm64);
  EXPECT_EQ(d.evidence, "sysctl.proc_translated 不可读，uname -m=aarch64");
#endif
}

TEST(ArchitectureDetector, ThisMachineHasNoTranslationQuery) {
  const ArchDetection d = ArchitectureDetector::detect();
  // On macOS the flag depends on how the test itself was started, so only the name is checked
  // there.
  EXPECT_FALSE(d.machine.empty());
#ifndef __APPLE__
  EXPECT_FALSE(d.translated);
  EXPECT_EQ(d.evidence, "sysctl.proc_translated 不可读，uname -m=" + d.machine);
#endif
}

TEST(HostArch, SpellingsAndStrictParsing) {
  EXPECT_EQ(rawValue(HostArch::arm64), "arm64");
  EXPECT_EQ(rawValue(HostArch::x64), "x64");
  EXPECT_EQ(lipoName(HostArch::x64), "x86_64");
  EXPECT_EQ(lipoName(HostArch::arm64), "arm64");
  EXPECT_EQ(displayName(HostArch::arm64), "Apple Silicon (arm64)");
  EXPECT_EQ(displayName(HostArch::x64), "Intel (x64)");
  EXPECT_EQ(hostArchFromRaw("x64"), HostArch::x64);
  EXPECT_EQ(hostArchFromRaw("arm64"), HostArch::arm64);
  // The parser takes only what rawValue() returns: the spelling of lipoName() and other letter
  // cases are refused.
  EXPECT_EQ(hostArchFromRaw("x86_64"), std::nullopt);
  EXPECT_EQ(hostArchFromRaw("ARM64"), std::nullopt);
}

}  // namespace
}  // namespace velmora
