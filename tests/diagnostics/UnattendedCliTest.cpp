// `--unattended` run for real: the whole install with no window and no prompt, its phase lines,
// its final line and its statuses, and the trace file it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "SelfTestInstallFixture.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::SelfTestInstallFixture;
using Lines = std::vector<std::string>;

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The fixture's environment without VELMORA_TARGET_DIR: the target comes from --target.
std::map<std::string, std::optional<std::string>> environmentOf(const SelfTestInstallFixture& fixture) {
  auto environment = fixture.environment();
  environment["VELMORA_TARGET_DIR"] = std::nullopt;
  return environment;
}

std::vector<std::string> unattended(const SelfTestInstallFixture& fixture, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> arguments{"--unattended", "--target", fixture.target.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

testing::ProgramResult runUnattended(const SelfTestInstallFixture& fixture, const std::vector<std::string>& extra = {}) {
  return testing::runProgram(testing::installerExe(), unattended(fixture, extra), environmentOf(fixture));
}

int packageHits(const SelfTestInstallFixture& fixture) {
  return fixture.server.hits(SelfTestInstallFixture::kPrimaryPath) + fixture.server.hits(SelfTestInstallFixture::kMirrorPath);
}

std::vector<std::string> workFolders(const SelfTestInstallFixture& fixture) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fixture.tmp)) {
    if (entry.path().filename().string().rfind("VelmoraInstaller-", 0) == 0) names.push_back(entry.path().filename());
  }
  return names;
}

TEST(Unattended, InstallsWithOneLinePerPhaseAndStatus0) {
  SelfTestInstallFixture fixture;
  const auto result = runUnattended(fixture);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(testing::splitLines(result.out),
            (Lines{"velmora-installer: detecting", "velmora-installer: resolving", "velmora-installer: probing",
                   "velmora-installer: downloading", "velmora-installer: verifying", "velmora-installer: extracting",
                   "velmora-installer: installing",
                   "velmora-installer: installed " + (fixture.target / "Velmora.app").string()}));
  EXPECT_TRUE(fs::exists(fixture.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  EXPECT_TRUE(workFolders(fixture).empty());
}

TEST(Unattended, APackageFileBesideTheInstallerIsUsedWithoutTheOption) {
  SelfTestInstallFixture fixture;
  const fs::path folder = fixture.root / "bin";
  fs::create_directories(folder);
  fs::copy_file(testing::installerExe(), folder / "velmora-installer");
  const fs::path beside = folder / ("Velmora-2.0.33-" + rawValue(testing::hostArch()) + ".tar.xz");
  std::ofstream(beside, std::ios::binary) << fixture.packageBytes;

  const auto result = testing::runProgram((folder / "velmora-installer").string(), unattended(fixture), environmentOf(fixture));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const Lines lines = testing::splitLines(result.out);
  EXPECT_EQ(lines, (Lines{"velmora-installer: detecting", "velmora-installer: resolving",
                          "velmora-installer: using package " + beside.string(), "velmora-installer: verifying",
                          "velmora-installer: extracting", "velmora-installer: installing",
                          "velmora-installer: installed " + (fixture.target / "Velmora.app").string()}));
  EXPECT_EQ(packageHits(fixture), 0);
  EXPECT_EQ(readBytes(beside), fixture.packageBytes);
}

TEST(Unattended, AFailureEndsWithItsEnglishTextAndStatus1) {
  SelfTestInstallFixture fixture;
  fixture.answer({static_cast<std::int64_t>(fixture.packageBytes.size()), std::string(64, '0')});
  const auto result = runUnattended(fixture);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  const Lines lines = testing::splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "velmora-installer: failed: Package verification failed. Please retry.");
  EXPECT_TRUE(fs::is_empty(fixture.target));
}

// Without root, a folder it cannot write to ends the run before anything is downloaded: no
// password prompt would come.
TEST(Unattended, AnUnwritableTargetWithoutRootFailsBeforeDownloading) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  SelfTestInstallFixture fixture;
  fs::permissions(fixture.target, fs::perms::owner_read | fs::perms::owner_exec);
  const auto result = runUnattended(fixture);
  fs::permissions(fixture.target, fs::perms::owner_all);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(testing::splitLines(result.out),
            (Lines{"velmora-installer: failed: cannot write to " + fixture.target.string() +
                   "; run as root (administrator rights) or choose a writable --target"}));
  EXPECT_EQ(fixture.server.requests().size(), 0u);
}

TEST(Unattended, ACommandLineErrorEndsWithStatus2AndInstallsNothing) {
  const std::vector<std::vector<std::string>> lines = {
      {"--bogus"}, {"--package"}, {"--log", ""}, {"--target", "", "--package", "x"}};
  for (const auto& extra : lines) {
    SelfTestInstallFixture fixture;
    std::vector<std::string> arguments{"--unattended"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto environment = fixture.environment();
    const auto result = testing::runProgram(testing::installerExe(), arguments, environment);
    SCOPED_TRACE(extra.front());
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(result.err.rfind("velmora-installer: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(fixture.server.requests().empty());
    EXPECT_TRUE(fs::is_empty(fixture.target));
  }
}

// SIGTERM while the download waits for a route that never answers: the run is cancelled,
// cleaned up, and ends with status 4.
TEST(Unattended, ASignalCancelsTheRunWithStatus4) {
  SelfTestInstallFixture fixture;
  fixture.server.route(SelfTestInstallFixture::kPrimaryPath, {.hang = true});
  fixture.server.route(SelfTestInstallFixture::kMirrorPath, {.hang = true});
  testing::BackgroundProgram program(testing::installerExe(), unattended(fixture), environmentOf(fixture));
  ASSERT_TRUE(testing::eventually([&] { return program.out().find("velmora-installer: downloading\n") != std::string::npos; }))
      << program.out();
  program.signal(SIGTERM);
  const auto result = program.waitToEnd();
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  const Lines lines = testing::splitLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "velmora-installer: cancelled");
  EXPECT_TRUE(fs::is_empty(fixture.target));
  EXPECT_TRUE(workFolders(fixture).empty());
}

// The trace file: made anew with mode 0600 where a link stood (the link's target untouched),
// holding the run's lines, with no password of a proxy and no query value of a route.
TEST(Unattended, TheLogHoldsTheRunsTraceAndNoCredential) {
  SelfTestInstallFixture fixture;
  const std::string body = R"({"succeed": true, "result": {"latestVersion": "2.0.33", "downloadUrl": ")" +
                           fixture.server.url(SelfTestInstallFixture::kPrimaryPath) + R"(?token=t0psecret", "fileSize": )" +
                           std::to_string(fixture.packageBytes.size()) + R"(, "fileSha256": ")" + fixture.digest +
                           R"(", "mirrors": []}})";
  fixture.server.route("/device/v1/releases/latest", {.body = body, .contentType = "application/json"});
  const fs::path log = fixture.root / "install.log";
  const fs::path victim = fixture.root / "victim.txt";
  std::ofstream(victim) << "keep me\n";
  fs::create_symlink(victim, log);
  auto environment = environmentOf(fixture);
  environment["https_proxy"] = "http://agent:s3cretpass@127.0.0.1:9";
  environment["http_proxy"] = "http://agent:s3cretpass@127.0.0.1:9";
  environment["no_proxy"] = "127.0.0.1";

  const auto result =
      testing::runProgram(testing::installerExe(), unattended(fixture, {"--log", log.string()}), environment);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(readBytes(victim), "keep me\n");
  ASSERT_FALSE(fs::is_symlink(log));
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string trace = readBytes(log);
  EXPECT_NE(trace.find("proxy: https_proxy=http://***@127.0.0.1:9\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("route 1: " + fixture.server.url(SelfTestInstallFixture::kPrimaryPath) + "?token=***\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("installed " + (fixture.target / "Velmora.app").string() + "\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cretpass"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("t0psecret"), std::string::npos) << trace;
  for (const std::string& line : testing::splitLines(trace)) EXPECT_TRUE(testing::hasTimestamp(line)) << line;
}

}  // namespace
}  // namespace velmora
