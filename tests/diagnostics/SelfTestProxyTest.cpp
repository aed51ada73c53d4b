// `--selftest --install` run for real through Debian's squid on 127.0.0.1, with the way named
// by a PAC file or by the proxy variables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SelfTestInstallFixture.h"
#include "support/LocalHttpServer.h"
#include "support/SquidProxy.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::SelfTestInstallFixture;
using testing::SquidProxy;
using Auth = SquidProxy::Auth;
using Environment = std::map<std::string, std::optional<std::string>>;

// The media type PAC files are customarily served under.
constexpr const char* kPacType = "application/x-ns-proxy-autoconfig";

// Reads the file's bytes unchanged. A file that cannot be opened reads as an empty string, so a
// trace that was never written shows up as a failed search for its lines.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Used as the message of a failed expectation. googletest evaluates that message only on failure,
// so the log is read after waitForLogged has given up and shows what squid had recorded by then.
std::string logged(const SquidProxy& squid) {
  std::string lines = "squid's access log:";
  for (const auto& line : squid.accessLog()) lines += "\n  " + line;
  return lines;
}

// The fixture's environment with both traces in its folder and the given proxy variables.
Environment withProxies(const SelfTestInstallFixture& fixture, const Environment& proxies) {
  // Both traces go under fixture.root, where the tests read them back and where filesHolding
  // searches them along with the other files.
  Environment env = fixture.environment();
  env["VELMORA_LOG"] = (fixture.root / "log").string();
  env["VELMORA_DL_TRACE"] = (fixture.root / "dl-trace").string();
  for (const char* name : {"HTTP_PROXY", "no_proxy", "NO_PROXY"}) env[name] = std::nullopt;
  for (const auto& [name, value] : proxies) env[name] = value;
  return env;
}

// Starts the same command as the fixture's own run() without extra arguments, but in an
// environment the test chooses.
testing::ProgramResult install(const Environment& env) {
  return testing::runProgram(testing::installerExe(), SelfTestInstallFixture::arguments(), env);
}

// The script gives the same ways for every URL. `ways` is pasted unescaped into a JavaScript
// string literal, so it must hold no double quote or backslash. Entries are separated by
// semicolons and tried from left to right.
void servePac(SelfTestInstallFixture& fixture, const std::string& ways) {
  fixture.server.route("/proxy.pac", {.body = "function FindProxyForURL(url, host) { return \"" + ways + "\"; }",
                                      .contentType = kPacType});
}

// Follows the fallback from one PAC entry to the next through the service request, the probes and
// the download, seen from both ends: squid's access log and the installer's own trace.
TEST(SelfTestThroughProxies, APacFileListingADeadProxyFirstInstallsThroughTheSecond) {
  if (!SquidProxy::available()) GTEST_SKIP() << "squid is missing";
  SquidProxy squid;
  SelfTestInstallFixture fixture;
  // Connections to this port are refused at once, so the first entry fails quickly instead of by
  // timeout. It must stand before squid's in the list, or the fallback would never be used.
  const int dead = testing::refusedPort();
  servePac(fixture, "PROXY 127.0.0.1:" + std::to_string(dead) + "; PROXY " + squid.address());
  // The "pac+" prefix marks the variable's value as the address of a PAC file rather than of a
  // proxy.
  const std::string pac = "pac+" + fixture.server.url("/proxy.pac");
  const auto result = install(withProxies(fixture, {{"http_proxy", pac}, {"https_proxy", pac}}));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::is_regular_file(fixture.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));

  // TCP_MISS/200 is squid's note that it fetched the answer from the origin server and passed on a
  // 200. Squid logs a request when it ends, so the entry may appear slightly after the client has
  // its answer, hence the wait.
  EXPECT_TRUE(squid.waitForLogged({"TCP_MISS/200", "GET " + fixture.server.url("/device/v1/releases/latest")}))
      << logged(squid);
  EXPECT_TRUE(squid.waitForLogged({"HEAD " + fixture.server.url(SelfTestInstallFixture::kMirrorPath)}))
      << logged(squid);
  // Either route may serve the package, so the entry is matched by the server's base and the file
  // ending, not by one route's full path.
  EXPECT_TRUE(squid.waitForLogged({"TCP_MISS/200", "GET " + fixture.server.base() + "/", ".tar.xz"})) << logged(squid);
  const std::string trace = readAll(fixture.root / "dl-trace");
  const std::string deadProxy = "cannot reach proxy 127.0.0.1:" + std::to_string(dead) + " (PAC)";
  const std::string squidProxy = "via proxy " + squid.address() + " (PAC)";
  for (const std::string& line : {"service " + deadProxy, "service " + squidProxy, "probe 1 " + deadProxy,
                                  "probe 2 " + squidProxy, "route 1 " + squidProxy}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << " is not in\n" << trace;
  }
}

// The PAC file's server takes the connection and never answers: every request goes direct
// once the lookup's bound has passed, and the trace says so.
TEST(SelfTestThroughProxies, APacFileWhoseServerHangsLeavesTheInstallDirect) {
  SelfTestInstallFixture fixture;
  testing::SilentServer pacServer;
  // Only the PAC file comes from the silent server. The service and the package stay on the
  // fixture's server, which can be reached without a proxy.
  const std::string pac = "pac+" + pacServer.url("/proxy.pac");
  const auto result = install(withProxies(fixture, {{"http_proxy", pac}, {"https_proxy", pac}}));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::is_regular_file(fixture.target / "Velmora.app" / "Contents" / "MacOS" / "Velmora"));
  const std::string log = readAll(fixture.root / "log");
  EXPECT_NE(log.find("cannot fetch the PAC file"), std::string::npos) << log;
  EXPECT_NE(log.find(fixture.server.url("/device/v1/releases/latest")), std::string::npos) << log;
  const std::string trace = readAll(fixture.root / "dl-trace");
  for (const char* line : {"service via direct", "probe 1 via direct", "route 1 via direct"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << " is not in\n" << trace;
  }
}

// Every file under `folder` (recursively) and what in it holds `secret`.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& secret) {
  // Collects paths rather than a yes or no, so a failed comparison with the empty list prints
  // which files hold the secret.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && readAll(entry.path()).find(secret) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The proxy's password, right or wrong, appears in nothing the installer writes: its output,
// its traces and every file it leaves in its folders.
TEST(SelfTestThroughProxies, TheProxyPasswordAppearsInNoOutputOrFile) {
  const std::string password = "s3cret-proxy-word";
  struct Case {
    Auth auth;
    std::string given;  // the password in the variables
    bool installs;
  };
  const Case cases[] = {
      {Auth::basic, password, true},
      {Auth::basic, "wr0ng-proxy-word", false},
      {Auth::digest, password, true},
      {Auth::ntlm, password, true},
  };
  // Each case gets its own squid and fixture, so the log and the files searched belong to that
  // case alone. GTEST_SKIP returns from the test body, so a missing helper also ends the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given + (c.auth == Auth::basic ? " Basic" : c.auth == Auth::digest ? " Digest" : " NTLM"));
    if (!SquidProxy::available(c.auth)) GTEST_SKIP() << "squid or one of its helpers is missing";
    // Squid always knows the right password; only the one placed in the variables changes, which
    // is what makes the second case a refused login.
    SquidProxy squid(c.auth, "velmora", password);
    SelfTestInstallFixture fixture;
    const std::string proxy = squid.urlWith("velmora", c.given);
    const auto result = install(withProxies(fixture, {{"http_proxy", proxy}, {"https_proxy", proxy}}));
    EXPECT_EQ(result.status == 0, c.installs) << result.out << result.err;
    // 407 is the status for a proxy that demands authentication. With a wrong password the service
    // request must already end there.
    EXPECT_TRUE(squid.waitForLogged({std::string(c.installs ? "TCP_MISS/200" : "TCP_DENIED/407"), "/device/v1/releases/latest"}))
        << logged(squid);
    // A refused login is named as the proxy's, not as a network that is down.
    if (!c.installs) {
      EXPECT_NE(result.out.find("selftest      : FAILED 代理服务器 " + squid.address() + " 不接受用户名和密码"),
                std::string::npos)
          << result.out;
    }
    // The search is for the password that was given, so a wrong one must stay out of the output
    // and files as well.
    for (const std::string& secret : {c.given, std::string("velmora:") + c.given}) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
      EXPECT_EQ(filesHolding(fixture.root.path(), secret), std::vector<std::string>{});
    }
    // The trace must still name the proxy by its address, and "(environment)" tells a proxy taken
    // from the variables from one chosen by a PAC file.
    const std::string trace = readAll(fixture.root / "dl-trace");
    EXPECT_NE(trace.find("service via proxy " + squid.address() + " (environment)"), std::string::npos) << trace;
  }
}

}  // namespace
}  // namespace velmora
