// `--selftest --install` run for real: a release service and download routes on 127.0.0.1, a
// fixture package, real tar and placement into a temporary target folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "SelfTestInstallFixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SelfTestInstallFixture;
using Lines = std::vector<std::string>;

// The two \S+ stand for an amount and its unit, so "  42.7% 36.2 MB 2.0 MB/s" matches. regex_match
// needs the whole line to fit, which keeps report lines that merely contain a percentage.
bool isProgressLine(const std::string& line) {
  static const std::regex form(R"(  \d+\.\d% \S+ \S+ \d+\.\d MB/s)");
  return std::regex_match(line, form);
}

// How many progress lines a run prints depends on timing, so they go before a report is compared
// line by line. The order of the others is kept.
Lines withoutProgress(const Lines& lines) {
  Lines kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [](const std::string& line) { return !isProgressLine(line); });
  return kept;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Anything but arm64 maps to x86_64, so a further HostArch value would need its own branch here.
fixtures::Architectures slicesOf(HostArch arch) {
  return arch == HostArch::arm64 ? fixtures::Architectures::arm64 : fixtures::Architectures::x86_64;
}

// One run through the whole chain: download, verification, extraction, signature check and
// placement. The report is compared as a fixed list, so a stage that adds, drops or reorders a
// line fails here and the count below has to change with it.
TEST(SelfTestInstall, InstallsThePackageAndReportsEveryStage) {
  SelfTestInstallFixture fixture;
  // The service may send the digest in capitals; it still matches.
  fixture.answer({static_cast<std::int64_t>(fixture.packageBytes.size()), upper(fixture.digest)});
  const auto result = fixture.run();
  EXPECT_EQ(result.status, 0) << result.out << result.err;

  const Lines lines = SelfTestInstallFixture::installLines(result.out);
  const Lines report = withoutProgress(lines);
  // 13 is the two download lines plus the 11 lines held in rest. It has to be an ASSERT, because
  // report[0], report[1], begin() + 2 and rest[8] would reach past the end of a shorter report.
  ASSERT_EQ(report.size(), 13u) << result.out;
  EXPECT_EQ(report[0], "download      : start");
  EXPECT_TRUE(std::regex_match(report[1], std::regex("download      : ok " +
                                                     std::to_string(fixture.packageBytes.size()) +
                                                     R"( bytes in \d+\.\ds)")))
      << report[1];
  const Lines rest(report.begin() + 2, report.end());
  // rest[8] is compared with itself because it holds a duration that differs from run to run; the
  // regular expression below checks its form. The sha256 line must show the digest as the fixture
  // spells it, although the service sent it in capitals.
  EXPECT_EQ(rest, (Lines{"  sha256      : " + fixture.digest, "verify        : ok", "extract       : start",
                         "extract       : ok -> Velmora.app",
                         "  dest        : " + (fixture.target / "Velmora.app").string(),
                         "  privileged  : false", "codesign      : ok", "install       : start",
                         rest[8], "  installed   : true", "  quarantine  : 无 quarantine 标记"}));
  EXPECT_TRUE(std::regex_match(rest[8], std::regex(R"(install       : ok in \d+\.\ds)"))) << rest[8];
  // The final report of the download always passes the ticker: it is the first one.
  EXPECT_GE(lines.size() - report.size(), 1u);

  EXPECT_TRUE(fs::is_regular_file(fixture.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  EXPECT_EQ(fixture.leftoverWorkFolders(), Lines{});
  // Either route may win the probe, so only the sum of both counts is fixed. More than three hits
  // would mean a repeated probe or a second download.
  EXPECT_EQ(fixture.server.hits(SelfTestInstallFixture::kPrimaryPath) +
                fixture.server.hits(SelfTestInstallFixture::kMirrorPath),
            3);  // two probes and one download
}

TEST(SelfTestInstall, VerificationFailuresEndWithStatus1) {
  SelfTestInstallFixture fixture;
  const auto size = static_cast<std::int64_t>(fixture.packageBytes.size());
  // 64 characters is the length of a SHA-256 digest in hex, so this one is well formed and can
  // fail only on its value.
  const std::string wrongDigest(64, 'a');
  struct Case {
    SelfTestInstallFixture::Answer answer;
    std::string lastLine;
  };
  // Each case spoils one property and leaves the other right. With a package of 1000 bytes the
  // first expects "size expected=1001 actual=1000"; the second keeps the true size, so the digest
  // alone decides.
  const Case cases[] = {
      {{size + 1, fixture.digest},
       "verify        : FAILED size expected=" + std::to_string(size + 1) + " actual=" + std::to_string(size)},
      {{size, wrongDigest}, "verify        : FAILED sha256 expected=" + wrongDigest},
  };
  // The cases share one fixture: answer() changes what the service says, while the package and its
  // routes stay. The checks for the target and the work folder are inside the loop so that each
  // run is shown to leave nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    fixture.answer(c.answer);
    const auto result = fixture.run();
    EXPECT_EQ(result.status, 1) << result.out;
    const Lines lines = SelfTestInstallFixture::installLines(result.out);
    // back() on an empty vector is undefined, and installLines() returns an empty one when the
    // download never started.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
    EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
    EXPECT_EQ(fixture.leftoverWorkFolders(), Lines{});
  }
}

TEST(SelfTestInstall, APackageForTheOtherArchitectureIsRefused) {
  // Only the executable's architecture is changed. The service still announces this package's true
  // size and digest, so verification has no reason to object and the refusal comes from the
  // install stage.
  SelfTestInstallFixture fixture({.bundle = {.executable = {.architectures = slicesOf(testing::otherArch())}}});
  const auto result = fixture.run();
  EXPECT_EQ(result.status, 1) << result.out;
  const Lines lines = SelfTestInstallFixture::installLines(result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "install       : FAILED 架构不符：期望 " + lipoName(testing::hostArch()) +
                              "，安装包里是 " + lipoName(testing::otherArch()) + "。请重试让安装器重新选包。");
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
  EXPECT_EQ(fixture.leftoverWorkFolders(), Lines{});
}

TEST(SelfTestInstall, EveryRouteFailingListsEachFailure) {
  SelfTestInstallFixture fixture;
  // These replace the routes that the constructor set up. The service answer still names both
  // addresses, so the installer has two candidates and must report a failure for each.
  fixture.server.route(SelfTestInstallFixture::kPrimaryPath, {.status = 404});
  fixture.server.route(SelfTestInstallFixture::kMirrorPath, {.status = 503});
  const auto result = fixture.run();
  EXPECT_EQ(result.status, 1) << result.out;
  const Lines lines = SelfTestInstallFixture::installLines(result.out);
  ASSERT_FALSE(lines.empty());
  // Neither route answers the probe, so they are tried in the service's order.
  EXPECT_EQ(lines.back(),
            R"(download      : FAILED ["GitHub: 下载失败：服务器返回 HTTP 404。", "Mirror: 下载失败：服务器返回 HTTP 503。"])");
  EXPECT_EQ(fixture.leftoverWorkFolders(), Lines{});
}

// Cancelling differs from a failed route: it gets status 2 instead of 1, and it must not set off
// the fallback to the next route.
TEST(SelfTestInstall, CancelAfterStopsTheFirstRouteAndTriesNoOther) {
  SelfTestInstallFixture fixture;
  // The primary answers the probe at once but sends its body slowly; the mirror answers the
  // probe late, so the primary is tried first.
  fixture.server.route(SelfTestInstallFixture::kPrimaryPath,
                       {.body = fixture.packageBytes, .pieceSize = 512, .pieceGap = 200ms});
  // Pieces of 512 bytes at 200 ms intervals make about 2.5 KB a second, so the download is still
  // under way when the cancel comes at 0.5 s, provided that the package is not tiny.
  fixture.server.route(SelfTestInstallFixture::kMirrorPath, {.body = fixture.packageBytes, .delay = 700ms});
  const auto result = fixture.run({"--cancel-after", "0.5"});
  EXPECT_EQ(result.status, 2) << result.out;
  const Lines report = withoutProgress(SelfTestInstallFixture::installLines(result.out));
  EXPECT_EQ(report, (Lines{"download      : start", "cancel        : armed after 0.5s",
                           "cancel        : triggering downloader.cancel()",
                           "download      : CANCELLED (按用户取消，不再回退到其他线路)"}));
  // The server's hits() would include the mirror's probe, so only GET requests are counted here.
  // The condition is a bool and adds 0 or 1.
  int mirrorDownloads = 0;
  for (const auto& request : fixture.server.requests()) {
    mirrorDownloads += request.path == SelfTestInstallFixture::kMirrorPath && request.method == "GET";
  }
  EXPECT_EQ(mirrorDownloads, 0);
  EXPECT_FALSE(fs::exists(fixture.target / "Velmora.app"));
  EXPECT_EQ(fixture.leftoverWorkFolders(), Lines{});
}

TEST(SelfTestInstall, ACancelAfterThatIsNoNumberArmsNothing) {
  SelfTestInstallFixture fixture;
  // The option has a value that is no number, then no value at all. Both runs install fully into
  // the same target, so the second one meets the Velmora.app that the first one placed.
  for (const Lines& extra : {Lines{"--cancel-after", "soon"}, Lines{"--cancel-after"}}) {
    const auto result = fixture.run(extra);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out.find("cancel        :"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
