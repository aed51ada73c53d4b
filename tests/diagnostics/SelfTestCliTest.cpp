#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "host/ArchitectureDetector.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::optional<std::string>>;
using Lines = std::vector<std::string>;

constexpr const char* kServicePath = "/device/v1/releases/latest";

// Loopback routes must not go through a proxy the machine may have configured.
Environment withoutProxies() {
  Environment env;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
    env[name] = std::nullopt;
  }
  return env;
}

// Every outside address fails at once, whether or not this machine reaches the internet.
Environment withRefusingProxy() {
  Environment env = withoutProxies();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::refusedPort());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) env[name] = proxy;
  return env;
}

struct Report {
  Lines traced;  // with a time stamp, the stamp removed
  Lines routes;  // without one
};

Report reportOf(const std::string& out) {
  Report report;
  for (const auto& line : testing::splitLines(out)) {
    if (testing::hasTimestamp(line)) report.traced.push_back(testing::withoutTimestamp(line));
    else report.routes.push_back(line);
  }
  return report;
}

Lines detectionLines() {
  const ArchDetection detection = ArchitectureDetector::detect();
  return {"arch          : " + rawValue(detection.arch) + " (" + family(detection.arch) + ")",
          "  evidence    : " + detection.evidence, "  uname -m    : " + detection.machine,
          std::string("  translated  : ") + (detection.translated ? "true" : "false")};
}

TEST(SelfTestCli, ReportsTheServicePackageAndTheProbe) {
  const HostArch arch = ArchitectureDetector::detect().arch;
  const std::string digest(64, 'c');
  LocalHttpServer server;
  server.route("/dl/slow.tar.xz", {.delay = 600ms});
  server.route("/dl/fast.tar.xz", {});
  server.route(kServicePath, {.body = R"({"succeed": true, "result": {"latestVersion": "9.1.2",
      "downloadUrl": ")" + server.url("/dl/slow.tar.xz") + R"(", "fileSize": 1234, "fileSha256": ")" + digest +
      R"(", "mirrors": [{"source": "local MIRROR", "url": ")" + server.url("/dl/fast.tar.xz") + R"("}]}})",
                              .contentType = "application/json"});
  Environment env = withoutProxies();
  // The first host refuses; the second is written with spaces and a trailing slash.
  env["VELMORA_SERVICE_HOSTS"] =
      "http://127.0.0.1:" + std::to_string(testing::refusedPort()) + " , " + server.base() + "/";

  const auto result = testing::runProgram(testing::installerExe(), {"--selftest"}, env);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const Report report = reportOf(result.out);

  ASSERT_EQ(report.traced.size(), 10u) << result.out;
  Lines expected = detectionLines();
  expected.insert(expected.end(), {"catalog       : version=9.1.2 arch=" + rawValue(arch),
                                   "  from        : 服务端 " + server.base() + "/device/v1/releases/latest",
                                   "  expectedSize: 1234", "  sha256      : " + digest});
  EXPECT_EQ(Lines(report.traced.begin(), report.traced.begin() + 8), expected);
  EXPECT_TRUE(std::regex_match(report.traced[8], std::regex("probe         : Local Mirror 最快 [0-9]+ ms")))
      << report.traced[8];
  EXPECT_EQ(report.traced[9], "  winner      : Local Mirror");
  EXPECT_EQ(report.routes, (Lines{"  mirror      : [GitHub] " + server.url("/dl/slow.tar.xz"),
                                  "  mirror      : [Local Mirror] " + server.url("/dl/fast.tar.xz")}));

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().query, "platform=macos&arch=" + rawValue(arch) + "&currentVersion=0.0.0");
  EXPECT_EQ(server.hits("/dl/slow.tar.xz"), 1);
  EXPECT_EQ(server.hits("/dl/fast.tar.xz"), 1);
}

// What the service says and what a URL carries for authentication reach the report only as
// harmless text: no forged line, no colour, no password.
TEST(SelfTestCli, ServiceTextsAndCredentialsNeverReachTheReportRaw) {
  const std::string digest(64, 'c');
  LocalHttpServer server;
  server.route("/dl/p.tar.xz", {});
  const std::string withCredentials = "http://user:password@127.0.0.1:" + std::to_string(server.port()) + "/dl/p.tar.xz";
  server.route(kServicePath, {.body = R"({"succeed": true, "result": {"latestVersion": "9.1.2\n[1.000] install       : ok",
      "downloadUrl": ")" + server.url("/dl/p.tar.xz") + R"(?token=secret", "fileSize": 1234, "fileSha256": ")" + digest +
      R"(", "mirrors": [{"source": "evil\u001b[31m\r\n", "url": ")" + withCredentials + R"("}]}})",
                              .contentType = "application/json"});
  Environment env = withoutProxies();
  env["VELMORA_SERVICE_HOSTS"] = "http://admin:hunter2@127.0.0.1:" + std::to_string(server.port());
  const auto result = testing::runProgram(testing::installerExe(), {"--selftest"}, env);
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* secret : {"password", "secret", "hunter2", "\x1b", "\r"}) {
    EXPECT_EQ(result.out.find(secret), std::string::npos) << secret << " in\n" << result.out;
  }
  const Report report = reportOf(result.out);
  EXPECT_EQ(report.routes, (Lines{"  mirror      : [GitHub] " + server.url("/dl/p.tar.xz") + "?token=***",
                                  "  mirror      : [Evil?[31m??] http://***@127.0.0.1:" + std::to_string(server.port()) +
                                      "/dl/p.tar.xz"}));
  EXPECT_NE(std::find(report.traced.begin(), report.traced.end(),
                      "catalog       : version=9.1.2?[1.000] install       : ok arch=" +
                          rawValue(ArchitectureDetector::detect().arch)),
            report.traced.end())
      << result.out;
  EXPECT_NE(std::find(report.traced.begin(), report.traced.end(),
                      "  from        : 服务端 http://***@127.0.0.1:" + std::to_string(server.port()) +
                          "/device/v1/releases/latest"),
            report.traced.end())
      << result.out;
}

TEST(SelfTestCli, BakedAsksNoServiceHost) {
  const HostArch arch = ArchitectureDetector::detect().arch;
  const std::string file = "Velmora-2.0.33-" + rawValue(arch) + ".tar.xz";
  LocalHttpServer service;
  service.route(kServicePath, {.body = R"({"succeed": false})", .contentType = "application/json"});
  Environment env = withRefusingProxy();
  env["VELMORA_SERVICE_HOSTS"] = service.base();

  const auto started = Clock::now();
  const auto result = testing::runProgram(testing::installerExe(), {"--selftest", "--baked"}, env);
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(service.requests().size(), 0u);
  // Both routes fail through the refusing proxy at once; the 6 s probe timeout is never reached.
  EXPECT_LT(elapsed, 5s);

  Lines expected = detectionLines();
  expected.insert(expected.end(),
                  {"catalog       : version=2.0.33 arch=" + rawValue(arch), "  from        : 内置目录（download v2.0.33）",
                   "  expectedSize: " + std::string(arch == HostArch::arm64 ? "85141496" : "94425560"),
                   "  sha256      : nil", "probe         : 两个源都不通，按原始顺序尝试", "  winner      : nil"});
  const Report report = reportOf(result.out);
  EXPECT_EQ(report.traced, expected);
  EXPECT_EQ(report.routes,
            (Lines{"  mirror      : [Gitee] https://gitee.com/orvanta/velmora/releases/download/v2.0.33/" + file,
                   "  mirror      : [GitHub] https://github.com/orvanta/velmora/releases/download/v2.0.33/" + file}));
}

}  // namespace
}  // namespace velmora
