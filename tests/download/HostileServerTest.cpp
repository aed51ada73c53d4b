/*
 * Runs a table of misbehaving servers against the downloader and the release lookup, and checks
 * how each attempt ends. A row's function sets up routes on a plain and a TLS server and returns
 * the address to use. The test then either downloads from it with a promised size of 1,000 bytes,
 * or offers it as the first service host with a good one behind it. The row's expected ending and
 * figure decide which checks apply, and endless rows also limit how much the server got to send.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalog/Catalog.h"
#include "catalog/ReleaseService.h"
#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;

// Given as the caller's size for every package row, so body lengths in the table are written
// relative to it.
constexpr std::int64_t kPromised = 1000;
constexpr std::uint64_t kMiB = 1024 * 1024;

// How the route, or the service question, ends.
enum class Ends {
  delivered,     // figure: the file's size
  httpStatus,    // figure: the status
  sizeMismatch,  // figure: the actual size reported, or 0 for "anything past the promise"
  networkError,
  nextServiceHost,  // the host counts as unusable and the next one's answer wins
};

struct Servers {
  testing::TestCertificate certificate;
  LocalHttpServer plain;
  // Needs the certificate above it to exist already. Rows get both servers because some redirect
  // from one to the other.
  LocalHttpServer tls{certificate};
};

struct Hostile {
  const char* name;
  // Sets up the servers; returns the package URL, or for a service row the hostile host.
  std::function<std::string(Servers&)> arrange;
  Ends ends;
  std::int64_t figure = 0;
  bool endless = false;  // the client must stop reading: the server gets to send little
};

// Found by GoogleTest through the row's namespace; it prints the name in place of the object's raw
// bytes.
void PrintTo(const Hostile& row, std::ostream* out) { *out << row.name; }

std::string serviceAnswer(const std::string& version) {
  return R"({"succeed": true, "result": {"latestVersion": ")" + version +
         R"(", "downloadUrl": "https://github.com/o/v/V.tar.xz", "fileSize": 10}})";
}

LocalHttpServer::Route endlessBody() {
  // Paced, so that a client that never stops still ends within the table's time limit.
  return {.body = std::string(64 * 1024, 'z'), .pieceGap = 2ms, .endless = true};
}

// The functions run inside the test, not when the table is built, so every row works on the fresh
// servers of its own fixture.
const Hostile kHostile[] = {
    {"BodyLongerThanPromisedWithoutALength",
     [](Servers& s) {
       // Without a length the excess shows only in the body: 400-byte pieces pass 1,000 with the
       // third, at 1,200. The exact count depends on how the data arrives, so the row gives no
       // figure.
       s.plain.route("/p.tar.xz", {.body = std::string(3 * kPromised, 'b'), .withoutLength = true, .pieceSize = 400});
       return s.plain.url("/p.tar.xz");
     },
     Ends::sizeMismatch},
    {"EndlessBody",
     [](Servers& s) {
       s.plain.route("/p.tar.xz", endlessBody());
       return s.plain.url("/p.tar.xz");
     },
     Ends::sizeMismatch, 0, true},
    {"ContentLengthLongerThanPromised",
     [](Servers& s) {
       // Here the announced length already gives the excess away, so the reported size is exactly
       // 2,000.
       s.plain.route("/p.tar.xz", {.body = std::string(2 * kPromised, 'b')});
       return s.plain.url("/p.tar.xz");
     },
     Ends::sizeMismatch, 2 * kPromised},
    {"ContentLengthShorterThanPromised",
     [](Servers& s) {
       s.plain.route("/p.tar.xz", {.body = std::string(kPromised / 2, 'b')});
       return s.plain.url("/p.tar.xz");
     },
     Ends::sizeMismatch, kPromised / 2},
    {"ContentLengthLyingShortOfTheBody",
     [](Servers& s) {
       // The body would have been the right length, but the announced 500 is what counts.
       s.plain.route("/p.tar.xz", {.body = std::string(kPromised, 'b'), .announcedLength = kPromised / 2});
       return s.plain.url("/p.tar.xz");
     },
     Ends::sizeMismatch, kPromised / 2},
    {"ContentLengthLyingPastTheBody",
     [](Servers& s) {
       // The announced length equals the promise and passes the size comparison; the connection
       // then ends 500 bytes early, which is a transfer failure and not a size mismatch.
       s.plain.route("/p.tar.xz", {.body = std::string(kPromised / 2, 'b'), .announcedLength = kPromised});
       return s.plain.url("/p.tar.xz");
     },
     Ends::networkError},
    {"RedirectWithAnEmptyLocation",
     [](Servers& s) {
       // There is nowhere to go, so the redirect status itself becomes the result.
       s.plain.route("/p.tar.xz", {.status = 302, .headers = {{"Location", ""}}});
       return s.plain.url("/p.tar.xz");
     },
     Ends::httpStatus, 302},
    {"RedirectWithABlankLocationAndABody",
     [](Servers& s) {
       s.plain.route("/p.tar.xz", {.status = 301, .body = "moved", .headers = {{"Location", "  "}}});
       return s.plain.url("/p.tar.xz");
     },
     Ends::httpStatus, 301},
    {"MultipleChoicesWithALocation",
     [](Servers& s) {
       // A 300 with a location is followed like any other redirect.
       s.plain.route("/p.tar.xz", {.status = 300, .redirectTo = "/real.tar.xz"});
       s.plain.route("/real.tar.xz", {.body = std::string(kPromised, 'r')});
       return s.plain.url("/p.tar.xz");
     },
     Ends::delivered, kPromised},
    {"HttpsRedirectingToHttp",
     [](Servers& s) {
       // The plain server holds a body of the right size, so following the downgrade would succeed
       // and the row would fail; the error must come from refusing it.
       s.plain.route("/p.tar.xz", {.body = std::string(kPromised, 'p')});
       s.tls.route("/p.tar.xz", {.status = 302, .redirectTo = s.plain.url("/p.tar.xz")});
       return s.tls.url("/p.tar.xz");
     },
     Ends::networkError},
    {"HttpRedirectingToHttps",
     [](Servers& s) {
       // The opposite direction is allowed, and the TLS server is verified against the certificate
       // file from the settings.
       s.tls.route("/p.tar.xz", {.body = std::string(kPromised, 't')});
       s.plain.route("/p.tar.xz", {.status = 302, .redirectTo = s.tls.url("/p.tar.xz")});
       return s.plain.url("/p.tar.xz");
     },
     Ends::delivered, kPromised},
    {"ByteEveryFewHundredMilliseconds",
     [](Servers& s) {
       // No length, and less than promised: only the low-speed rule can end it early.
       s.plain.route("/p.tar.xz",
                     {.body = std::string(40, 's'), .withoutLength = true, .pieceSize = 1, .pieceGap = 250ms});
       // Forty bytes at four a second last about 10 s, well past the 2 s low-speed window and
       // short of the 20 s total limit.
       return s.plain.url("/p.tar.xz");
     },
     Ends::networkError},
    {"EndlessServiceAnswer",
     [](Servers& s) {
       // The returned address leaves out the service path, because the lookup appends it to each
       // host.
       s.plain.route(std::string("/hostile") + ReleaseService::kPath, endlessBody());
       return s.plain.url("/hostile");
     },
     Ends::nextServiceHost, 0, true},
    {"EndlessServiceErrorAnswer",
     [](Servers& s) {
       // An error status must not lead the client to read the rest of the body without a bound.
       auto route = endlessBody();
       route.status = 503;
       s.plain.route(std::string("/hostile") + ReleaseService::kPath, route);
       return s.plain.url("/hostile");
     },
     Ends::nextServiceHost, 0, true},
    {"ValidServiceAnswerPaddedPastTheCap",
     [](Servers& s) {
       s.plain.route(std::string("/hostile") + ReleaseService::kPath,
                     {.body = serviceAnswer("6.6.6") + std::string(ReleaseService::kMaxAnswerBytes, ' ')});
       return s.plain.url("/hostile");
     },
     Ends::nextServiceHost},
};

class HostileServerTest : public ::testing::TestWithParam<Hostile> {
 protected:
  // Short limits so that a behaviour slipping through ends in seconds, not in half an hour.
  DownloaderSettings settings() const {
    return {.totalTimeout = 20s,
            .lowSpeedBytesPerSecond = 1000,
            .lowSpeedWindow = 2s,
            .caFile = servers_.certificate.certificateFile()};
  }

  Servers servers_;
  testing::TempDir temp_;
  testing::ProgressLog log_;
};

TEST_P(HostileServerTest, EndsAsItShould) {
  const Hostile& row = GetParam();
  // Must run first, as it creates the routes and yields the address that both branches use.
  const std::string target = row.arrange(servers_);

  if (row.ends == Ends::nextServiceHost) {
    const std::string good = servers_.plain.url("/good");
    servers_.plain.route(std::string("/good") + ReleaseService::kPath, {.body = serviceAnswer("3.0.0")});
    // The hostile host comes first in the list, so the good answer can win only after the first
    // was tried and given up.
    const ResolvedPackage package = Catalog::resolve(HostArch::arm64, {target, good});
    EXPECT_EQ(package.resolvedFrom, "服务端 " + good + ReleaseService::kPath);
    EXPECT_EQ(package.version, "3.0.0");
  } else {
    const std::filesystem::path work = temp_ / "work";
    Downloader downloader(log_.handler(), settings());
    try {
      const DownloadedFile file = downloader.download(testing::httpUrl(target), kPromised, work);
      // A delivery is wrong for any other expected ending; the message tells how many bytes
      // slipped through.
      ASSERT_EQ(row.ends, Ends::delivered) << "delivered " << std::filesystem::file_size(file.file) << " bytes";
      EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(file.file)), row.figure);
      EXPECT_EQ(file.sha256, testing::sha256sumOf(file.file));
    } catch (const DownloadError& error) {
      switch (row.ends) {
        case Ends::httpStatus: {
          const auto* http = error.as<DownloadError::Http>();
          ASSERT_NE(http, nullptr) << error.what();
          EXPECT_EQ(http->code, row.figure);
          break;
        }
        case Ends::sizeMismatch: {
          const auto* mismatch = error.as<DownloadError::SizeMismatch>();
          ASSERT_NE(mismatch, nullptr) << error.what();
          EXPECT_EQ(mismatch->expected, kPromised);
          // Zero stands for an unknown overshoot, where just exceeding the promise is required.
          if (row.figure) {
            EXPECT_EQ(mismatch->actual, row.figure);
          } else {
            EXPECT_GT(mismatch->actual, kPromised);
          }
          // The excess is detected before it is written, so the file on disk holds 1,000 bytes at
          // most.
          EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(work / "p.tar.xz")), kPromised)
              << "bytes past the promise were written";
          break;
        }
        case Ends::networkError:
          EXPECT_NE(error.as<DownloadError::Network>(), nullptr) << error.what();
          break;
        // Reached when a row that should have been delivered ended with an error.
        default:
          ADD_FAILURE() << "ended with " << error.what();
      }
    }
  }
  if (row.endless) {
    // Far more than the client needs, as socket buffers let the server send beyond what was read,
    // but little for an endless body. The endless rows all use the plain server.
    EXPECT_LT(servers_.plain.bodyBytesSent(), 64 * kMiB) << "the client kept reading";
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Behaviours, HostileServerTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
