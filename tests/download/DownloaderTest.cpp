/*
 * Runs a Downloader against an HTTP server on the same machine and checks what each download
 * leaves behind: the file, its digest, the progress reports, the error, and the requests the
 * server saw. The fixture hands each test a fresh server, temporary folder and report log. A
 * typical test sets a route, downloads, then reads those records back. Failures arrive as
 * DownloadError and are told apart with as<>(), while file system errors must come through in
 * their own types. The tests on report timing run in real time, so their piece sizes, gaps and
 * bounds depend on one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "download/DownloadError.h"
#include "download/DownloadFileName.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::ProgressLog;

class DownloaderTest : public ::testing::Test {
 protected:
  HttpUrl url(const std::string& path) const { return testing::httpUrl(server_.url(path)); }

  // The DownloadError a download ends with; fails the test when it ends otherwise.
  DownloadError downloadError(const std::string& path, std::optional<std::int64_t> size) {
    Downloader downloader(log_.handler());
    try {
      downloader.download(url(path), size, work_);
    } catch (const DownloadError& error) {
      return error;
    }
    // ADD_FAILURE rather than FAIL, because FAIL returns without a value and cannot be used in a
    // function that returns one. The error returned next only satisfies the signature, since the
    // test has failed by then.
    ADD_FAILURE() << path << " did not end with a DownloadError";
    return DownloadError::network("");
  }

  LocalHttpServer server_;
  testing::TempDir temp_;
  // Derived from temp_, so it must stay declared after it. This only forms a path: the folder does
  // not exist until a test or the downloader creates it.
  std::filesystem::path work_ = temp_ / "VelmoraInstaller-work";
  ProgressLog log_;
};

TEST_F(DownloaderTest, StreamsThePackageIntoTheFolderWithItsDigest) {
  // 3,145,745 bytes. The odd 17 at the end keeps the body from being a multiple of a round buffer
  // size, so a lost tail would show.
  const std::string body = testing::patternBytes(3 * 1024 * 1024 + 17);
  server_.route("/v2/Velmora-2.0.33-arm64.tar.xz", {.body = body});
  const std::filesystem::path nested = work_ / "a" / "b";
  std::filesystem::create_directories(nested);
  // 5 MiB of old content against a body of about 3 MiB: writing over it without truncating would
  // leave almost 2 MiB of x at the end. The temporary stream closes with this statement, so the
  // old file is complete before the download starts.
  std::ofstream(nested / "Velmora-2.0.33-arm64.tar.xz") << std::string(5 * 1024 * 1024, 'x');

  Downloader downloader(log_.handler());
  const DownloadedFile result =
      downloader.download(url("/v2/Velmora-2.0.33-arm64.tar.xz"), body.size(), nested);

  EXPECT_EQ(result.file, nested / "Velmora-2.0.33-arm64.tar.xz");
  EXPECT_EQ(testing::readFile(result.file), body);  // the longer old file was replaced
  EXPECT_EQ(result.sha256, testing::sha256sumOf(result.file));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("User-Agent"), "VelmoraInstaller/1.0");
  const auto reports = log_.entries();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().progress.received, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(reports.back().progress.total, static_cast<std::int64_t>(body.size()));
}

TEST_F(DownloaderTest, CreatesTheFolderWithItsParents) {
  server_.route("/p.tar.xz", {.body = "tiny"});
  Downloader downloader(log_.handler());
  const auto result = downloader.download(url("/p.tar.xz"), std::nullopt, work_ / "x" / "y");
  EXPECT_EQ(testing::readFile(result.file), "tiny");
}

TEST_F(DownloaderTest, AnErrorStatusLeavesAnEmptyFileAndNoReport) {
  server_.route("/broken.tar.xz", {.status = 503, .body = std::string(1000, 'e')});
  // No route is set for the first path, so the server's own 404 is tested beside the 503 that
  // carries a body.
  for (const char* path : {"/missing.tar.xz", "/broken.tar.xz"}) {
    const DownloadError error = downloadError(path, std::nullopt);
    const auto* http = error.as<DownloadError::Http>();
    ASSERT_NE(http, nullptr) << error.what();
    EXPECT_EQ(http->code, std::string(path) == "/missing.tar.xz" ? 404 : 503);
    // The leading slash has to go: joining work_ with an absolute path would discard work_ and
    // yield "/broken.tar.xz".
    const auto file = work_ / std::string(path).substr(1);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
  }
  // Both downloads report to the same log, so this one check covers them both.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(DownloaderTest, FollowsARedirectToTheBodyOfTheFinalUrl) {
  server_.route("/latest.tar.xz", {.status = 302, .redirectTo = "/store/real.bin"});
  server_.route("/store/real.bin", {.body = "final body"});
  Downloader downloader(log_.handler());
  const auto result = downloader.download(url("/latest.tar.xz"), std::nullopt, work_);
  EXPECT_EQ(result.file.filename(), "latest.tar.xz");  // named after the URL asked for
  EXPECT_EQ(testing::readFile(result.file), "final body");
}

// Without a size of the caller's the server's length is the total; with one, a different
// length is a size mismatch (the hostile-server table).
TEST_F(DownloaderTest, WithoutACallersSizeTheServersLengthIsTheTotal) {
  server_.route("/p.tar.xz", {.body = std::string(120, 'z')});
  Downloader downloader(log_.handler());
  downloader.download(url("/p.tar.xz"), std::nullopt, work_);
  const auto reports = log_.entries();
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) EXPECT_EQ(report.progress.total, 120);
}

// A body without Content-Length, slow enough for reports during the transfer. The caller's size
// is above what arrives: a short body is for the caller to judge.
TEST_F(DownloaderTest, WithoutALengthReportsCarryTheCallersSizeOrNone) {
  // Five pieces with four gaps between them spread the body over about 480 ms, long enough for a
  // report before the closing one.
  server_.route("/chunked.tar.xz",
                {.body = std::string(50'000, 'c'), .withoutLength = true, .pieceSize = 10'000, .pieceGap = 120ms});
  for (const std::optional<std::int64_t> size :
       {std::optional<std::int64_t>(60'000), std::optional<std::int64_t>()}) {
    // A log for each round, so that totals of 60,000 from the first cannot mix with the empty ones
    // expected in the second.
    ProgressLog log;
    Downloader downloader(log.handler());
    const auto result = downloader.download(url("/chunked.tar.xz"), size, work_);
    EXPECT_EQ(std::filesystem::file_size(result.file), 50'000u);
    const auto reports = log.entries();
    ASSERT_GE(reports.size(), 2u) << "expected reports during the transfer and at its end";
    for (const auto& report : reports) EXPECT_EQ(report.progress.total, size);
  }
}

TEST_F(DownloaderTest, AQuickTransferReportsOnceAtTheEndWithoutASpeed) {
  server_.route("/small.tar.xz", {.body = std::string(40'000, 's')});
  // Started before the downloader is constructed, because its first speed measurement runs from
  // construction. Skipping at 200 ms leaves a margin of 50 ms below the quarter second at which a
  // report during the transfer could fall due.
  const auto start = std::chrono::steady_clock::now();
  Downloader downloader(log_.handler());
  downloader.download(url("/small.tar.xz"), std::nullopt, work_);
  if (std::chrono::steady_clock::now() - start >= 200ms) GTEST_SKIP() << "the machine was too slow to finish within 0.25 s";
  const auto reports = log_.entries();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].progress, (DownloadProgress{40'000, 40'000, 0.0}));
}

// The last report comes after the transfer, past libcurl's guard: what its handler throws is
// still the download's outcome, in the same words as a throw during the transfer.
TEST_F(DownloaderTest, AHandlerThatThrowsAtTheLastReportEndsTheDownloadWithItsError) {
  server_.route("/small.tar.xz", {.body = std::string(40'000, 's')});
  Downloader downloader([](const DownloadProgress& progress) {
    // An empty total compares unequal to any count, so the throw needs a known total, here 40,000.
    if (progress.received == progress.total) throw std::runtime_error("the window has gone");
  });
  // Called on the spot so that the error can be const. If nothing is thrown, the HTTP error
  // returned as a filler also fails the check for a network error below.
  const DownloadError error = [&] {
    try {
      downloader.download(url("/small.tar.xz"), 40'000, work_);
    } catch (const DownloadError& thrown) {
      return thrown;
    }
    ADD_FAILURE() << "delivered";
    return DownloadError::http(200);
  }();
  const auto* network = error.as<DownloadError::Network>();
  ASSERT_NE(network, nullptr) << error.what();
  EXPECT_EQ(network->message, "handling the response failed: the window has gone");
}

// About 1 MB/s in pieces with gaps. Each report's speed is checked against the rule, fed with
// the received counts the reports carry and the moments they arrived here. The first
// measurement runs from construction, so a pause before the call makes it low and the later
// ones must climb towards the real rate by the rule's weights.
TEST_F(DownloaderTest, ReportsAtMostFourTimesASecondWithSmoothedSpeed) {
  const std::string body = testing::patternBytes(2'000'000);
  // 40 pieces with 50 ms gaps take about two seconds, room for some eight reports where the test
  // asks for five.
  server_.route("/steady.tar.xz", {.body = body, .pieceSize = 50'000, .pieceGap = 50ms});
  const auto constructed = ProgressLog::Clock::now();
  Downloader downloader(log_.handler());
  std::this_thread::sleep_for(600ms);
  downloader.download(url("/steady.tar.xz"), std::nullopt, work_);

  auto reports = log_.entries();
  ASSERT_GE(reports.size(), 5u);
  const auto final = reports.back();
  // The closing report comes when the transfer ends, however soon after the one before it, so the
  // interval and speed rules below do not apply to it.
  reports.pop_back();
  EXPECT_EQ(final.progress.received, 2'000'000);
  EXPECT_EQ(final.progress.bytesPerSecond, reports.back().progress.bytesPerSecond)
      << "the closing report repeats the last speed";

  auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
  std::int64_t previousBytes = 0;
  double previousSpeed = 0;
  auto previousAt = constructed;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const auto& report = reports[i];
    const double dt = seconds(previousAt, report.at);
    // Slightly under 0.25 s, because the times are taken where the reports arrive and can jitter a
    // little.
    EXPECT_GE(dt, 0.24) << "report " << i;
    EXPECT_GT(report.progress.received, previousBytes);
    const double rate = static_cast<double>(report.progress.received - previousBytes) / dt;
    // Say the first report comes after 0.6 s with 50,000 bytes: about 83,000 bytes per second,
    // taken as it is. If 250,000 more arrive in the next 0.25 s, the rate is 1,000,000 and the
    // expected speed is 0.3 * 1,000,000 + 0.7 * 83,000, about 358,000.
    const double expected = i == 0 ? rate : 0.3 * rate + 0.7 * previousSpeed;
    EXPECT_NEAR(report.progress.bytesPerSecond, expected, 0.05 * expected) << "report " << i;
    previousBytes = report.progress.received;
    // Carries on from the reported speed, not the expected one, so small timing differences do not
    // add up from report to report.
    previousSpeed = report.progress.bytesPerSecond;
    previousAt = report.at;
  }
}

TEST_F(DownloaderTest, FileSystemErrorsPassThrough) {
  server_.route("/p.tar.xz", {.body = "x"});
  std::ofstream(temp_ / "plain-file") << "not a folder";
  Downloader first(log_.handler());
  EXPECT_THROW(first.download(url("/p.tar.xz"), std::nullopt, temp_ / "plain-file" / "sub"),
               std::filesystem::filesystem_error);

  std::filesystem::create_directories(work_ / "p.tar.xz");  // the file's name is taken by a folder
  Downloader second(log_.handler());
  EXPECT_THROW(second.download(url("/p.tar.xz"), std::nullopt, work_), std::system_error);
  // Covers both attempts: the folder and the file are dealt with before a request goes out.
  EXPECT_EQ(server_.hits("/p.tar.xz"), 0);
}

TEST_F(DownloaderTest, TooLittleSpaceForTheCallersSizeStopsBeforeAnyRequest) {
  server_.route("/huge.tar.xz", {.body = "x"});
  // 2^55 bytes is 32 PiB, more than a test machine has free, and three times that still fits in 64
  // bits.
  const std::int64_t claimed = std::int64_t{1} << 55;
  const DownloadError error = downloadError("/huge.tar.xz", claimed);
  const auto* full = error.as<DownloadError::DiskFull>();
  ASSERT_NE(full, nullptr) << error.what();
  EXPECT_EQ(full->needed, 3 * claimed);
  EXPECT_EQ(server_.hits("/huge.tar.xz"), 0);
  EXPECT_FALSE(std::filesystem::exists(work_ / "huge.tar.xz"));
}

TEST_F(DownloaderTest, TransportFailuresAreNetworkErrors) {
  Downloader downloader(log_.handler());
  const auto refused = testing::httpUrl("http://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/p.tar.xz");
  try {
    downloader.download(refused, std::nullopt, work_);
    FAIL() << "a refused connection succeeded";
  } catch (const DownloadError& error) {
    const auto* network = error.as<DownloadError::Network>();
    ASSERT_NE(network, nullptr) << error.what();
    EXPECT_FALSE(network->message.empty());
  }
}

// The URL's last component, decoded, must not reach outside the download folder.
TEST_F(DownloaderTest, AHostileUrlPathCannotWriteOutsideTheFolder) {
  // Deep enough that an escape stays visible: "../../evil" from here would land in temp_ / "a",
  // inside the tree listed below.
  const std::filesystem::path folder = temp_ / "a" / "b" / "work";
  // In turn: encoded slashes, an encoded "..", no last component at all, and a zero byte at which
  // a C string would end as "evil".
  for (const char* path : {"/..%2F..%2Fevil", "/%2e%2e", "/", "/x/evil%00.sh"}) {
    ProgressLog log;
    Downloader downloader(log.handler());
    try {
      const auto result = downloader.download(url(path), std::nullopt, folder);
      EXPECT_EQ(result.file, folder / kFallbackDownloadName) << path;
    } catch (const DownloadError& error) {
      // No routes are set, so a 404 is an acceptable ending. It still leaves an empty file, and
      // the listing below checks its name.
      EXPECT_NE(error.as<DownloadError::Http>(), nullptr) << path << ": " << error.what();
    }
    std::vector<std::filesystem::path> everything;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) {
      everything.push_back(std::filesystem::relative(entry.path(), temp_.path()));
    }
    // Directory iteration has no fixed order, and the expected list is written sorted.
    std::sort(everything.begin(), everything.end());
    const std::vector<std::filesystem::path> expected = {"a", "a/b", "a/b/work", std::filesystem::path("a/b/work") / kFallbackDownloadName};
    EXPECT_EQ(everything, expected) << path;
  }
}

TEST_F(DownloaderTest, TracesEachStepWhenAskedTo) {
  server_.route("/p.tar.xz", {.body = "traced"});
  const auto traceFile = temp_ / "dl.trace";
  testing::ScopedEnvironment trace("VELMORA_DL_TRACE", traceFile.string());
  {
    // Destroyed before the trace is read, so the count of five also covers anything written on
    // destruction.
    Downloader downloader(log_.handler());
    downloader.download(url("/p.tar.xz"), std::nullopt, work_);
  }
  std::vector<std::string> lines;
  for (const auto& line : testing::splitLines(testing::readFile(traceFile))) {
    EXPECT_TRUE(testing::hasTimestamp(line)) << line;
    lines.push_back(testing::withoutTimestamp(line));
  }
  ASSERT_EQ(lines.size(), 5u);
  // For "[dl 0x7f10] init session=0x7f20" the prefix is the first 12 characters, the identity the
  // 6 from position 4, and the session what follows "init session=". Without a "] " the sum wraps
  // round to 1, and the next assertion stops the test.
  const std::string prefix = lines[0].substr(0, lines[0].find("] ") + 2);
  ASSERT_EQ(prefix.rfind("[dl 0x", 0), 0u) << lines[0];
  const std::string identity = prefix.substr(4, prefix.size() - 6);
  const std::string session = lines[0].substr(prefix.size() + std::string("init session=").size());
  EXPECT_EQ(lines[0], prefix + "init session=" + session);
  EXPECT_EQ(session.rfind("0x", 0), 0u);
  EXPECT_NE(session, identity);
  EXPECT_EQ(lines[1], prefix + "attempt createTask inst=" + identity);
  EXPECT_EQ(lines[2], prefix + "createTask ok");
  EXPECT_EQ(lines[3], prefix + "resume");
  EXPECT_EQ(lines[4], prefix + "resume returned");
}

TEST_F(DownloaderTest, WritesNoTraceWithoutTheVariable) {
  server_.route("/p.tar.xz", {.body = "quiet"});
  testing::ScopedEnvironment trace("VELMORA_DL_TRACE", std::nullopt);
  ::testing::internal::CaptureStdout();
  {
    Downloader downloader(log_.handler());
    downloader.download(url("/p.tar.xz"), std::nullopt, work_);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path())) files.push_back(entry.path());
  // A folder is visited before its contents, and each level holds one entry, so this order is
  // fixed without sorting.
  EXPECT_EQ(files, (std::vector<std::filesystem::path>{work_, work_ / "p.tar.xz"}));
}

}  // namespace
}  // namespace velmora
