#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/CatalogError.h"
#include "catalog/ReleaseService.h"
#include "catalog/ServiceAnswer.h"
#include "platform/Http.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;

constexpr const char* kServicePath = "/device/v1/releases/latest";
const std::string kDigest64 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

struct Route {
  std::string source;
  std::string url;
};

// One release service on 127.0.0.1 that gives one answer.
struct Service {
  LocalHttpServer server;
  Service(int status, std::string body) {
    server.route(kServicePath, {.status = status, .body = std::move(body), .contentType = "application/json"});
  }
  ResolvedPackage fetch(HostArch arch = HostArch::arm64) {
    return ReleaseService::fetchFromService(server.base(), arch);
  }
};

std::vector<Route> routesOf(const ResolvedPackage& package) {
  std::vector<Route> routes;
  for (const auto& mirror : package.mirrors) routes.push_back({mirror.source, mirror.url.text});
  return routes;
}

void expectRoutes(const ResolvedPackage& package, const std::vector<Route>& expected) {
  const auto actual = routesOf(package);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].source, expected[i].source) << "route " << i;
    EXPECT_EQ(actual[i].url, expected[i].url) << "route " << i;
  }
}

TEST(ReleaseService, AcceptedAnswerWithGitHubPrimary) {
  Service service(200, R"({"succeed": true, "extra": 1, "result": {
      "latestVersion": "2.1.0",
      "downloadUrl": "https://github.com/orvanta/velmora/releases/download/v2.1.0/Velmora-2.1.0-arm64.tar.xz",
      "fileSize": 90000000, "fileSha256": ")" + kDigest64 + R"(", "notes": "x"}})");
  const ResolvedPackage package = service.fetch(HostArch::arm64);
  EXPECT_EQ(package.version, "2.1.0");
  EXPECT_EQ(package.arch, HostArch::arm64);
  EXPECT_EQ(package.expectedSize, 90000000);
  EXPECT_EQ(package.sha256, kDigest64);  // kept as received, upper case included
  expectRoutes(package, {{"GitHub", "https://github.com/orvanta/velmora/releases/download/v2.1.0/Velmora-2.1.0-arm64.tar.xz"}});
  EXPECT_EQ(package.resolvedFrom, "服务端 " + service.server.base() + "/device/v1/releases/latest");
}

TEST(ReleaseService, SizeZeroAndShortDigestGiveNeither) {
  for (const char* sizeAndDigest : {R"("fileSize": 0, "fileSha256": "da39a3ee5e6b4b0d3255bfef95601890afd80709")",
                                    R"("fileSize": -5, "fileSha256": null, "mirrors": null)",
                                    R"("fileSize": -9223372036854775808)"}) {
    Service service(200, std::string(R"({"succeed": true, "result": {"latestVersion": "2.1.0",
        "downloadUrl": "https://example.com/v.tar.xz", )") + sizeAndDigest + "}}");
    const ResolvedPackage package = service.fetch();
    EXPECT_EQ(package.expectedSize, std::nullopt) << sizeAndDigest;
    EXPECT_EQ(package.sha256, std::nullopt) << sizeAndDigest;
    expectRoutes(package, {{"GitHub", "https://example.com/v.tar.xz"}});
  }
}

TEST(ReleaseService, DigestLengthCountsCharactersNotBytes) {
  // 63 ASCII characters and one two-byte character: 64 characters, 65 bytes.
  const std::string digest = std::string(63, 'a') + "é";
  Service service(200, R"({"succeed": true, "result": {"latestVersion": "1", "fileSize": 1,
      "downloadUrl": "https://example.com/v.tar.xz", "fileSha256": ")" + digest + R"("}})");
  EXPECT_EQ(service.fetch().sha256, digest);
}

TEST(ReleaseService, RoutesFollowTheServiceOrderWithoutRepeats) {
  Service service(200, R"({"succeed": true, "result": {"latestVersion": "2.1.0", "fileSize": 10,
      "downloadUrl": "https://gitee.com/orvanta/velmora/releases/download/v2.1.0/V.tar.xz",
      "mirrors": [
        {"source": "tencent CLOUD  cdn", "url": "https://cdn.example.net/V.tar.xz"},
        {"source": "again", "url": "https://gitee.com/orvanta/velmora/releases/download/v2.1.0/V.tar.xz"},
        {"source": "broken", "url": "not a url"},
        {"source": "other scheme", "url": "ftp://files.example.net/V.tar.xz"},
        {"source": "GITHUB", "url": "https://github.com/orvanta/velmora/releases/download/v2.1.0/V.tar.xz", "weight": 3},
        {"source": "twice", "url": "https://cdn.example.net/V.tar.xz"}
      ]}})");
  expectRoutes(service.fetch(), {
      {"Gitee", "https://gitee.com/orvanta/velmora/releases/download/v2.1.0/V.tar.xz"},
      {"Tencent Cloud  Cdn", "https://cdn.example.net/V.tar.xz"},
      {"Github", "https://github.com/orvanta/velmora/releases/download/v2.1.0/V.tar.xz"},
  });
}

TEST(ReleaseService, UnusablePrimaryUrlLeavesTheMirrors) {
  for (const char* primary : {"not a url", "", "ftp://gitee.com/V.tar.xz", "/relative/V.tar.xz"}) {
    Service service(200, std::string(R"({"succeed": true, "result": {"latestVersion": "2.1.0", "fileSize": 10,
        "downloadUrl": ")") + primary + R"(",
        "mirrors": [{"source": "gitee", "url": "https://mirror.example.org/V.tar.xz"}]}})");
    expectRoutes(service.fetch(), {{"Gitee", "https://mirror.example.org/V.tar.xz"}});
  }
}

// Without a digest, only TLS vouches for the bytes: plain http routes are left out (and noted
// in the pipeline's trace); with a digest they stay. A package left with no route at all is no
// answer to use.
TEST(ReleaseService, WithoutADigestOnlyHttpsRoutesAreUsed) {
  const std::string routes = R"("downloadUrl": "http://plain.example.net/V.tar.xz",
      "mirrors": [{"source": "tls", "url": "https://tls.example.net/V.tar.xz"},
                  {"source": "plain", "url": "http://user:secret@plain2.example.net/V.tar.xz?token=abc"}])";
  {
    Service service(200, R"({"succeed": true, "result": {"latestVersion": "2.1.0", "fileSize": 10,
        "fileSha256": ")" + kDigest64 + R"(", )" + routes + "}}");
    EXPECT_EQ(service.fetch().mirrors.size(), 3u);
  }
  testing::TempDir dir;
  const testing::ScopedEnvironment trace("VELMORA_LOG", (dir / "trace.log").string());
  {
    Service service(200, R"({"succeed": true, "result": {"latestVersion": "2.1.0", "fileSize": 10, )" + routes + "}}");
    expectRoutes(service.fetch(), {{"Tls", "https://tls.example.net/V.tar.xz"}});
  }
  std::ifstream in(dir / "trace.log");
  const std::string traced((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("http://plain.example.net/V.tar.xz"), std::string::npos) << traced;
  EXPECT_NE(traced.find("http://***@plain2.example.net/V.tar.xz?token=***"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("secret"), std::string::npos) << traced;
  {
    Service service(200, R"({"succeed": true, "result": {"latestVersion": "2.1.0", "fileSize": 10,
        "downloadUrl": "http://plain.example.net/V.tar.xz"}})");
    EXPECT_THROW(service.fetch(), CatalogError);
  }
}

// What the service says is printed and traced: it can hold no line break or escape sequence
// by the time it is.
TEST(ReleaseService, ServiceTextsReachNoTerminalAsControl) {
  Service service(200, R"({"succeed": true, "result": {"latestVersion": "2.1.0\n[1234.567] install       : ok\u001b[31m",
      "fileSize": 10, "fileSha256": ")" + kDigest64 + R"(", "downloadUrl": "https://github.com/o/v/V.tar.xz",
      "mirrors": [{"source": "evil\u001b]0;title\u0007\r\nline", "url": "https://m.example.net/V.tar.xz"}]}})");
  const ResolvedPackage package = service.fetch();
  EXPECT_EQ(package.version, "2.1.0?[1234.567] install       : ok?[31m");
  ASSERT_EQ(package.mirrors.size(), 2u);
  EXPECT_EQ(package.mirrors[1].source.find_first_of("\x1b\x07\r\n"), std::string::npos) << package.mirrors[1].source;
}

enum class Refusal { noDownloadSource, decoding, signInPage };

struct RefusedCase {
  const char* name;
  int status;
  std::string body;
  Refusal expected;
};

const std::string kGoodResult =
    R"({"latestVersion": "2.1.0", "downloadUrl": "https://github.com/o/v/V.tar.xz", "fileSize": 10})";

std::string withResult(const std::string& fields) {
  return R"({"succeed": true, "result": {"latestVersion": "2.1.0", "downloadUrl": "https://github.com/o/v/V.tar.xz", )" +
         fields + "}}";
}

TEST(ReleaseService, RefusedAnswers) {
  const RefusedCase cases[] = {
      {"succeed false", 200, R"({"succeed": false, "result": )" + kGoodResult + "}", Refusal::noDownloadSource},
      {"only succeed false", 200, R"({"succeed": false})", Refusal::noDownloadSource},
      {"result null", 200, R"({"succeed": true, "result": null})", Refusal::noDownloadSource},
      {"result missing", 200, R"({"succeed": true})", Refusal::noDownloadSource},
      {"status 404", 404, R"({"succeed": true, "result": )" + kGoodResult + "}", Refusal::noDownloadSource},
      {"status 500", 500, R"({"succeed": true, "result": )" + kGoodResult + "}", Refusal::noDownloadSource},
      {"no usable url", 200,
       R"({"succeed": true, "result": {"latestVersion": "1", "downloadUrl": "no url", "fileSize": 1}})",
       Refusal::noDownloadSource},
      {"other scheme only", 200,
       R"({"succeed": true, "result": {"latestVersion": "1", "downloadUrl": "file:///etc/passwd", "fileSize": 1,
           "mirrors": [{"source": "s", "url": "javascript:alert"}]}})",
       Refusal::noDownloadSource},
      {"succeed number", 200, R"({"succeed": 1, "result": )" + kGoodResult + "}", Refusal::decoding},
      {"succeed string", 200, R"({"succeed": "true", "result": )" + kGoodResult + "}", Refusal::decoding},
      {"succeed null", 200, R"({"succeed": null, "result": )" + kGoodResult + "}", Refusal::decoding},
      {"succeed missing", 200, R"({"result": )" + kGoodResult + "}", Refusal::decoding},
      {"malformed result with succeed false", 200, R"({"succeed": false, "result": {"latestVersion": 2}})",
       Refusal::decoding},
      {"result not an object", 200, R"({"succeed": true, "result": []})", Refusal::decoding},
      {"version missing", 200,
       R"({"succeed": true, "result": {"downloadUrl": "https://github.com/o/v/V.tar.xz", "fileSize": 10}})",
       Refusal::decoding},
      {"size fractional", 200, withResult(R"("fileSize": 1.5)"), Refusal::decoding},
      {"size exponent", 200, withResult(R"("fileSize": 1e30)"), Refusal::decoding},
      {"size 2^63", 200, withResult(R"("fileSize": 9223372036854775808)"), Refusal::decoding},
      {"size string", 200, withResult(R"("fileSize": "10")"), Refusal::decoding},
      {"size null", 200, withResult(R"("fileSize": null)"), Refusal::decoding},
      {"digest number", 200, withResult(R"("fileSize": 10, "fileSha256": 12)"), Refusal::decoding},
      {"mirrors object", 200, withResult(R"("fileSize": 10, "mirrors": {"source": "a", "url": "https://a/b"})"),
       Refusal::decoding},
      {"mirror without url", 200,
       withResult(R"("fileSize": 10, "mirrors": [{"source": "a", "url": "https://a.example/b"}, {"source": "b"}])"),
       Refusal::decoding},
      {"mirror url number", 200, withResult(R"("fileSize": 10, "mirrors": [{"source": "a", "url": 5}])"),
       Refusal::decoding},
      {"mirror not an object", 200, withResult(R"("fileSize": 10, "mirrors": ["https://a.example/b"])"),
       Refusal::decoding},
      {"not json", 200, "maintenance", Refusal::decoding},
      // What a network that wants a sign-in puts in place of any answer, whatever the status.
      {"an HTML page", 200, "<html>maintenance</html>", Refusal::signInPage},
      {"an HTML page with a doctype", 200, "\n<!DOCTYPE html><title>Sign in</title>", Refusal::signInPage},
      {"an HTML page as a redirect's end", 302, "<html><body>Moved</body></html>", Refusal::signInPage},
      {"empty body", 200, "", Refusal::decoding},
      {"top-level array", 200, "[]", Refusal::decoding},
  };
  for (const auto& c : cases) {
    Service service(c.status, c.body);
    try {
      service.fetch();
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CatalogError& error) {
      const bool signIn = c.expected == Refusal::signInPage;
      EXPECT_NE(c.expected, Refusal::decoding) << c.name << ": " << error.what();
      EXPECT_EQ(error.kind(), signIn ? CatalogError::Case::signInPage : CatalogError::Case::noDownloadSource) << c.name;
      EXPECT_EQ(error.userText().key, signIn ? LKey::errSignIn : LKey::errDownload) << c.name;
    } catch (const ServiceAnswer::DecodingError& error) {
      EXPECT_EQ(c.expected, Refusal::decoding) << c.name << ": " << error.what();
    }
  }
}

TEST(ReleaseService, TransportFailuresPassThrough) {
  try {
    ReleaseService::fetchFromService("http://127.0.0.1:" + std::to_string(testing::refusedPort()), HostArch::x64);
    ADD_FAILURE() << "a refused connection gave a package";
  } catch (const http::TransportError& error) {
    EXPECT_EQ(error.failure(), http::Failure::transport);
  }
}

TEST(ReleaseService, RequestCarriesExactlyTheQueryAndNoHeadersOfOurOwn) {
  Service service(200, withResult(R"("fileSize": 10)"));
  service.fetch(HostArch::arm64);
  service.fetch(HostArch::x64);
  const auto requests = service.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const char* expectedQueries[] = {"platform=macos&arch=arm64&currentVersion=0.0.0",
                                   "platform=macos&arch=x64&currentVersion=0.0.0"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].path, kServicePath);
    EXPECT_EQ(requests[i].query, expectedQueries[i]);
    EXPECT_EQ(requests[i].headers.count("User-Agent"), 0u);
  }
}

struct RouteCountCase {
  int listedMirrors;  // the first repeats the primary URL and the second is no URL: both unusable
  std::size_t routes;
  bool noted;
};

// However many routes an answer lists, the first 32 usable ones are kept in the service's
// order; the cut goes to the pipeline's trace when one is asked for, never to the output.
TEST(ReleaseService, KeepsTheFirst32UsableRoutes) {
  const RouteCountCase cases[] = {{33, 32, false}, {34, 32, true}, {12'000, 32, true}};
  for (const auto& c : cases) {
    std::string mirrors =
        R"({"source": "again", "url": "https://github.com/o/v/V.tar.xz"}, {"source": "x", "url": "no url"})";
    for (int i = 2; i < c.listedMirrors; ++i) {
      mirrors += R"(, {"source": "m", "url": "https://m)" + std::to_string(i) + R"(.example/V.tar.xz"})";
    }
    Service service(200, withResult(R"("fileSize": 10, "mirrors": [)" + mirrors + "]"));
    testing::TempDir temp;
    const auto logFile = temp / "pipeline.log";
    for (const bool tracing : {true, false}) {
      const testing::ScopedEnvironment log("VELMORA_LOG",
                                           tracing ? std::optional<std::string>(logFile.string()) : std::nullopt);
      testing::StdoutCapture output;
      const ResolvedPackage package = service.fetch();
      EXPECT_EQ(output.stop(), "") << c.listedMirrors;
      ASSERT_EQ(package.mirrors.size(), c.routes) << c.listedMirrors;
      EXPECT_EQ(package.mirrors[0].url.text, "https://github.com/o/v/V.tar.xz");
      for (std::size_t i = 1; i < package.mirrors.size(); ++i) {
        EXPECT_EQ(package.mirrors[i].url.text, "https://m" + std::to_string(i + 1) + ".example/V.tar.xz");
      }
    }
    std::ostringstream trace;
    if (std::filesystem::exists(logFile)) trace << std::ifstream(logFile).rdbuf();
    const auto lines = testing::splitLines(trace.str());
    if (c.noted) {
      ASSERT_EQ(lines.size(), 1u) << trace.str();
      EXPECT_EQ(testing::withoutTimestamp(lines[0]),
                "catalog: 服务端答复列出 " + std::to_string(c.listedMirrors + 1) + " 个下载地址，只用前 32 条线路");
    } else {
      EXPECT_EQ(trace.str(), "") << c.listedMirrors;
    }
  }
}

}  // namespace
}  // namespace velmora
