// `--package FILE` run for real: the file instead of a download, checked by what the release
// service answers (or refused when nothing can vouch for it), and never changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "SelfTestInstallFixture.h"
#include "download/SHA256Hasher.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::SelfTestInstallFixture;
using Lines = std::vector<std::string>;

// The report's time-stamped lines, stamps removed.
Lines reportLines(const std::string& out) {
  Lines lines;
  for (const std::string& line : testing::splitLines(out)) {
    if (testing::hasTimestamp(line)) lines.push_back(testing::withoutTimestamp(line));
  }
  return lines;
}

bool holds(const Lines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A package file of the user's, as it was when it was given.
struct UserFile {
  UserFile(const fs::path& where, const std::string& bytes) : path(where), bytes(bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    modified = fs::last_write_time(path);
  }
  bool untouched() const { return fs::exists(path) && readBytes(path) == bytes && fs::last_write_time(path) == modified; }

  fs::path path;
  std::string bytes;
  fs::file_time_type modified;
};

std::string digestOf(const std::string& bytes) {
  SHA256Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

int packageHits(const SelfTestInstallFixture& fixture) {
  return fixture.server.hits(SelfTestInstallFixture::kPrimaryPath) + fixture.server.hits(SelfTestInstallFixture::kMirrorPath);
}

TEST(PackageFile, AMatchingAnswerInstallsTheFileWithoutProbingOrDownloadingAnyRoute) {
  SelfTestInstallFixture fixture;
  const UserFile file(fixture.root / "VelmoraSetup.tar.xz", fixture.packageBytes);

  const auto result = fixture.run({"--package", file.path.string()});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const Lines lines = reportLines(result.out);
  EXPECT_TRUE(holds(lines, "package       : from file " + file.path.string())) << result.out;
  EXPECT_TRUE(holds(lines, "verify        : ok")) << result.out;
  EXPECT_TRUE(holds(lines, "  installed   : true")) << result.out;
  EXPECT_FALSE(holds(lines, "download      : start")) << result.out;
  EXPECT_EQ(packageHits(fixture), 0);
  EXPECT_EQ(fixture.server.hits("/device/v1/releases/latest"), 1);
  EXPECT_TRUE(file.untouched());
  EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
}

// Nothing vouches for the file: the built-in catalog of an unpinned build has no digest, nor
// has an answer without one. It is refused before anything is unpacked or placed.
TEST(PackageFile, WithoutADigestTheFileIsRefusedAndNothingIsInstalled) {
  struct Case {
    const char* name;
    bool service;  // else no release service at all
  };
  for (const Case& each : {Case{"no release service", false}, Case{"an answer without a digest", true}}) {
    SCOPED_TRACE(each.name);
    SelfTestInstallFixture fixture;
    fixture.answer({static_cast<std::int64_t>(fixture.packageBytes.size()), std::nullopt});
    const UserFile file(fixture.root / "VelmoraSetup.tar.xz", fixture.packageBytes);
    auto environment = fixture.environment();
    if (!each.service) environment["VELMORA_SERVICE_HOSTS"] = "";

    const auto result = testing::runProgram(testing::installerExe(),
                                            SelfTestInstallFixture::arguments({"--package", file.path.string()}), environment);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const Lines lines = reportLines(result.out);
    ASSERT_FALSE(lines.empty()) << result.out;
    EXPECT_EQ(lines.back(),
              "selftest      : FAILED Cannot verify VelmoraSetup.tar.xz without the release service; nothing was "
              "installed.");
    EXPECT_FALSE(holds(lines, "verify        : ok")) << result.out;
    EXPECT_TRUE(file.untouched());
    EXPECT_TRUE(fs::is_empty(fixture.target));
    EXPECT_EQ(packageHits(fixture), 0);
    EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
  }
}

// A file that is not the released package is named with what was expected and what it is; it
// stays exactly as it was, and nothing is placed.
TEST(PackageFile, AFileThatFailsTheCheckIsNamedWithExpectedAndActualAndLeftAsItWas) {
  SelfTestInstallFixture fixture;
  const std::string size = std::to_string(fixture.packageBytes.size());
  std::string flipped = fixture.packageBytes;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  const Case cases[] = {
      {"longer", fixture.packageBytes + "tail",
       "verify        : FAILED Wrong.tar.xz size expected=" + size + " actual=" + std::to_string(fixture.packageBytes.size() + 4)},
      {"shorter", fixture.packageBytes.substr(0, 100), "verify        : FAILED Wrong.tar.xz size expected=" + size + " actual=100"},
      {"same size, other bytes", flipped,
       "verify        : FAILED Wrong.tar.xz sha256 expected=" + fixture.digest + " actual=" + digestOf(flipped)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const UserFile file(fixture.root / "Wrong.tar.xz", each.bytes);
    const auto result = fixture.run({"--package", file.path.string()});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const Lines lines = reportLines(result.out);
    ASSERT_FALSE(lines.empty()) << result.out;
    EXPECT_EQ(lines.back(), each.line);
    EXPECT_TRUE(file.untouched());
    EXPECT_TRUE(fs::is_empty(fixture.target));
    EXPECT_EQ(packageHits(fixture), 0);
    EXPECT_TRUE(fixture.leftoverWorkFolders().empty());
    fs::remove(file.path);
  }
}

// What is not a regular file is never read: a link to the real package, and a FIFO that no
// one writes to (which would hold a reader that waits).
TEST(PackageFile, ALinkOrAFifoIsRefusedWithoutWaiting) {
  SelfTestInstallFixture fixture;
  const UserFile real(fixture.root / "Real.tar.xz", fixture.packageBytes);
  const fs::path link = fixture.root / "Link.tar.xz";
  fs::create_symlink(real.path, link);
  const fs::path fifo = fixture.root / "Fifo.tar.xz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& file : {link, fifo}) {
    SCOPED_TRACE(file.filename().string());
    const auto result = fixture.run({"--package", file.string()});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const Lines lines = reportLines(result.out);
    ASSERT_FALSE(lines.empty()) << result.out;
    EXPECT_EQ(lines.back().rfind("selftest      : FAILED Cannot read " + file.string() + ": ", 0), 0u) << lines.back();
    EXPECT_TRUE(fs::is_empty(fixture.target));
  }
  EXPECT_TRUE(real.untouched());
}

// A regular file that says it is empty but keeps giving (a kernel table) is read no further than
// one byte beyond the expected size: that byte already makes it a mismatch.
TEST(PackageFile, AFileThatKeepsGivingIsReadOneByteBeyondTheExpectedSizeAndNoFurther) {
  const fs::path giving = "/proc/kallsyms";
  SelfTestInstallFixture fixture;
  std::error_code error;
  if (!fs::is_regular_file(giving, error) || readBytes(giving).size() <= fixture.packageBytes.size() + 1) {
    GTEST_SKIP() << "no readable kernel table longer than the package";
  }
  const auto result = fixture.run({"--package", giving.string()});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const Lines lines = reportLines(result.out);
  ASSERT_FALSE(lines.empty()) << result.out;
  EXPECT_EQ(lines.back(), "verify        : FAILED kallsyms size expected=" + std::to_string(fixture.packageBytes.size()) +
                              " actual=" + std::to_string(fixture.packageBytes.size() + 1));
  EXPECT_TRUE(fs::is_empty(fixture.target));
}

}  // namespace
}  // namespace velmora
