/*
 * Pins down how a package file name is parsed and how two parsed names are ranked. A table of
 * names runs through parsePackageFileName, giving either refusal or the exact version text and
 * architecture. The remaining tests build on that parser, feeding its numeric version parts to
 * compareVersions and its whole result to preferred.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "PackageFileName.h"

namespace velmora::devservice {
namespace {

// A refused name needs only the first two members; version and arch are compared just for names
// that parse.
struct NameCase {
  std::string name;
  bool valid;
  std::string version = "";
  PackageArch arch = PackageArch::universal;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PackageFileNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackageFileNameRule, ReadsVersionAndArchitectureOrRefuses) {
  const NameCase& c = GetParam();
  const auto parsed = parsePackageFileName(c.name);
  // Stops here on a mismatch, so the optional is dereferenced only when it holds a value; a
  // correctly refused name leaves at the next line.
  ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
  if (!parsed) return;
  EXPECT_EQ(parsed->name, c.name);
  EXPECT_EQ(parsed->version, c.version);
  EXPECT_EQ(parsed->arch, c.arch);
}

// Version text is kept as written, so 2.01.0 keeps its zero. The 19-digit number is refused
// although it would fit a signed 64-bit integer, so the parser's limit is tighter than that type.
INSTANTIATE_TEST_SUITE_P(
    Names, PackageFileNameRule,
    ::testing::Values(NameCase{"Velmora-2.0.33-arm64.tar.xz", true, "2.0.33", PackageArch::arm64},
                      NameCase{"Velmora-2.0.33-x64.tar.xz", true, "2.0.33", PackageArch::x64},
                      NameCase{"Velmora-10-universal.tar.xz", true, "10", PackageArch::universal},
                      NameCase{"Velmora-2.01.0-x64.tar.xz", true, "2.01.0", PackageArch::x64},
                      NameCase{"Velmora-2.0.33-x86_64.tar.xz", false},
                      NameCase{"Velmora-2.0.33-ARM64.tar.xz", false},
                      NameCase{"Velmora-2.0.33-arm64.tar.gz", false},
                      NameCase{"Velmora-2.0.33-arm64.tar.xz.partial", false},
                      NameCase{"velmora-2.0.33-arm64.tar.xz", false},
                      NameCase{"Velmora-v2.0.33-arm64.tar.xz", false},
                      NameCase{"Velmora-2.0.33-beta-arm64.tar.xz", false},
                      NameCase{"Velmora-2..33-arm64.tar.xz", false},
                      NameCase{"Velmora-2.0.-arm64.tar.xz", false},
                      NameCase{"Velmora--arm64.tar.xz", false},
                      NameCase{"Velmora-arm64.tar.xz", false},
                      NameCase{"Velmora-+2.0-arm64.tar.xz", false},
                      NameCase{"Velmora-1234567890123456789.0-x64.tar.xz", false},
                      NameCase{"Velmora-2.0.33-arm64.tar.xz ", false}));

TEST(PackageVersions, CompareNumberByNumber) {
  const auto v = [](const std::string& name) {
    return parsePackageFileName("Velmora-" + name + "-x64.tar.xz")->versionParts;
  };
  EXPECT_LT(compareVersions(v("2.0.4"), v("2.0.33")), 0);  // not text order
  EXPECT_GT(compareVersions(v("10.0"), v("9.99.99")), 0);
  // Missing trailing parts count as zero: 2.1 equals 2.1.0 but is below 2.1.0.1.
  EXPECT_EQ(compareVersions(v("2.1"), v("2.1.0")), 0);
  EXPECT_EQ(compareVersions(v("2.01"), v("2.1")), 0);
  EXPECT_LT(compareVersions(v("2.1"), v("2.1.0.1")), 0);
}

TEST(PackageVersions, PreferenceIsVersionThenOwnArchitectureThenName) {
  const auto p = [](const std::string& name) { return *parsePackageFileName(name); };
  // Listed worst first; every file must beat every file before it.
  const std::vector<PackageFileName> ascending{
      p("Velmora-2.0.9-x64.tar.xz"),       p("Velmora-2.1-universal.tar.xz"),
      p("Velmora-2.1.0-universal.tar.xz"), p("Velmora-2.1-x64.tar.xz"),
      p("Velmora-2.1.0-x64.tar.xz"),       p("Velmora-2.1.1-universal.tar.xz")};
  // All 15 pairs are tried in both directions, so the ranking must be strict. 2.1-x64 beats
  // 2.1.0-universal because the versions are equal and architecture decides; between 2.1 and 2.1.0
  // of one architecture the name decides, '.' sorting after '-'.
  for (std::size_t better = 0; better < ascending.size(); ++better) {
    for (std::size_t worse = 0; worse < better; ++worse) {
      EXPECT_TRUE(preferred(ascending[better], ascending[worse]))
          << ascending[better].name << " over " << ascending[worse].name;
      EXPECT_FALSE(preferred(ascending[worse], ascending[better]))
          << ascending[worse].name << " over " << ascending[better].name;
    }
  }
}

}  // namespace
}  // namespace velmora::devservice
