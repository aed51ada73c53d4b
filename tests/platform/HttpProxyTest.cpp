// Transfers through Debian's squid on 127.0.0.1, named by a variable or by a PAC file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Http.h"
#include "platform/ProxyResolver.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"
#include "support/SquidProxy.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::ScopedEnvironment;
using testing::SquidProxy;
using Auth = SquidProxy::Auth;

constexpr const char* kUser = "velmora";
// The percent sign starts an escape in a URL, so this password also exercises how credentials
// travel inside a proxy URL.
constexpr const char* kPassword = "p4ss-w0rd%Z";
constexpr const char* kPacType = "application/x-ns-proxy-autoconfig";

// A file that cannot be opened reads as empty text, so a trace that was never written looks the
// same as an empty one.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* nameOf(Auth auth) {
  switch (auth) {
    case Auth::none:
      return "no authentication";
    case Auth::basic:
      return "Basic";
    case Auth::digest:
      return "Digest";
    case Auth::ntlm:
      return "NTLM";
  }
  return "?";
}

// The proxy variables unset but for those given, and the download trace in a file of its own.
class ProxySetting {
 public:
  // The trace variable is set in the initializer list, before the proxy variables change. Create
  // the setting before the first fetch it is meant to govern.
  explicit ProxySetting(const std::vector<std::pair<std::string, std::string>>& variables)
      : trace_("VELMORA_DL_TRACE", (dir_ / "trace").string()) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      entries_.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
    }
    // Runs after the loop that unsets, so a name found in both ends up with the value given here.
    for (const auto& [name, value] : variables) entries_.push_back(std::make_unique<ScopedEnvironment>(name, value));
    // One process goes through many settings, so proxy answers remembered from an earlier one must
    // be dropped once the new variables are in place.
    http::proxy_detail::forgetAnswers();
  }
  std::string trace() const { return readAll(dir_ / "trace"); }

 private:
  // Declared before trace_, whose initial value is a path inside this folder; destruction runs the
  // other way round, so the folder outlives the variable that points into it.
  testing::TempDir dir_;
  ScopedEnvironment trace_;
  std::vector<std::unique_ptr<ScopedEnvironment>> entries_;
};

std::string logged(const SquidProxy& squid) {
  std::string lines = "squid's access log:";
  for (const auto& line : squid.accessLog()) lines += "\n  " + line;
  return lines;
}

struct Fetched {
  http::Outcome outcome;
  // Stays 0 when no response head is handed over, which is how a test tells a failed tunnel from
  // an answer by the server.
  long status = 0;
  std::string body;
};

// Runs one request to its end and collects what the callbacks see. They write into the local
// result by reference, so perform() has to finish before it is returned.
Fetched fetch(const std::string& url, const std::string& caFile = {}) {
  http::Options options;
  options.totalTimeout = 60s;
  options.caFile = caFile;
  // The trace lines the tests search for begin with this label, as in "fetch via proxy"; changing
  // it means changing those searches.
  options.traceLabel = "fetch";
  http::Transfer transfer(url, options);
  Fetched fetched;
  transfer.onResponse = [&](const http::ResponseHead& head) {
    fetched.status = head.status;
    return true;
  };
  transfer.onData = [&](const char* data, std::size_t size) {
    // Appends, because a body may arrive in several pieces.
    fetched.body.append(data, size);
    return true;
  };
  fetched.outcome = transfer.perform();
  return fetched;
}

TEST(HttpThroughSquid, EveryAuthenticationSchemeCarriesPlainAndTunnelledRequests) {
  for (Auth auth : {Auth::none, Auth::basic, Auth::digest, Auth::ntlm}) {
    SCOPED_TRACE(nameOf(auth));
    // A skip returns from the whole test, so a scheme that is missing here also leaves those after
    // it in the list untried.
    if (!SquidProxy::available(auth)) GTEST_SKIP() << "squid or its helper for " << nameOf(auth) << " is missing";
    SquidProxy squid(auth, kUser, kPassword);
    const std::string proxy = auth == Auth::none ? squid.url() : squid.urlWith(kUser, kPassword);
    testing::TestCertificate certificate;
    LocalHttpServer plain;
    LocalHttpServer secure(certificate);
    plain.route("/plain", {.body = "through the proxy"});
    secure.route("/secure", {.body = "through the tunnel"});
    // Both variables name the same squid: the plain request is forwarded as a GET, the secure one
    // goes through a CONNECT tunnel. A new setting for each scheme also gives each its own trace
    // file.
    ProxySetting setting({{"http_proxy", proxy}, {"https_proxy", proxy}});

    const Fetched overHttp = fetch(plain.url("/plain"));
    ASSERT_TRUE(overHttp.outcome.ok()) << overHttp.outcome.message;
    EXPECT_EQ(overHttp.status, 200);
    EXPECT_EQ(overHttp.body, "through the proxy");
    const Fetched overHttps = fetch(secure.url("/secure"), certificate.certificateFile().string());
    ASSERT_TRUE(overHttps.outcome.ok()) << overHttps.outcome.message;
    EXPECT_EQ(overHttps.status, 200);
    EXPECT_EQ(overHttps.body, "through the tunnel");

    // Squid names the user it let through (NTLM's fake helper in a form of its own).
    const std::string user = auth == Auth::none ? " - " : kUser;
    // The log shows the request went through squid and under which user; a successful fetch alone
    // would not rule out a direct connection. For a tunnel squid sees just host and port, so that
    // entry has no path.
    EXPECT_TRUE(squid.waitForLogged({"TCP_MISS/200", "GET " + plain.url("/plain") + " ", user})) << logged(squid);
    EXPECT_TRUE(squid.waitForLogged({"TCP_TUNNEL/200", "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " ", user}))
        << logged(squid);
    EXPECT_NE(setting.trace().find("fetch via proxy " + squid.address() + " (environment)"), std::string::npos)
        << setting.trace();
  }
}

// The tunnel never lowers the checks: a server the trust does not cover fails through the
// proxy as it does without one.
TEST(HttpThroughSquid, ATunnelledServerIsCheckedAgainstTheTrustedCertificates) {
  if (!SquidProxy::available()) GTEST_SKIP() << "squid is missing";
  SquidProxy squid;
  // Two separate certificates: the server presents the first while the client is told to trust the
  // second.
  testing::TestCertificate served;
  testing::TestCertificate trusted;
  LocalHttpServer secure(served);
  secure.route("/secure", {.body = "not for this trust"});
  ProxySetting setting({{"https_proxy", squid.url()}});
  const Fetched fetched = fetch(secure.url("/secure"), trusted.certificateFile().string());
  EXPECT_EQ(fetched.outcome.failure, http::Failure::transport);
  // The proxy's own reply to CONNECT must not be passed on as the server's status, so this stays 0
  // even though the tunnel was opened.
  EXPECT_EQ(fetched.status, 0);
  EXPECT_EQ(fetched.body, "");
  // Shows that the request did reach the proxy, so the failure above is not merely a proxy that
  // could not be contacted.
  EXPECT_TRUE(squid.waitForLogged("CONNECT 127.0.0.1:" + std::to_string(secure.port()))) << logged(squid);
}

TEST(HttpThroughSquid, AWrongPasswordIsRefusedWithoutAppearingInTheMessageOrTheTrace) {
  for (Auth auth : {Auth::basic, Auth::digest}) {
    SCOPED_TRACE(nameOf(auth));
    if (!SquidProxy::available(auth)) GTEST_SKIP() << "squid or its helper for " << nameOf(auth) << " is missing";
    SquidProxy squid(auth, kUser, kPassword);
    const std::string wrong = "wr0ng-secret";
    testing::TestCertificate certificate;
    LocalHttpServer plain;
    LocalHttpServer secure(certificate);
    plain.route("/plain", {.body = "never"});
    secure.route("/secure", {.body = "never"});
    ProxySetting setting({{"http_proxy", squid.urlWith(kUser, wrong)}, {"https_proxy", squid.urlWith(kUser, wrong)}});

    const Fetched overHttp = fetch(plain.url("/plain"));
    // For plain HTTP the proxy's refusal arrives as an ordinary response with a status. For HTTPS
    // it ends the CONNECT before any server has answered, so below the 407 is looked for in the
    // error message.
    EXPECT_EQ(overHttp.status, 407);
    const Fetched overHttps = fetch(secure.url("/secure"), certificate.certificateFile().string());
    EXPECT_FALSE(overHttps.outcome.ok());
    EXPECT_NE(overHttps.outcome.message.find("407"), std::string::npos) << overHttps.outcome.message;
    // Neither server may see a request: squid has to refuse before it forwards anything.
    EXPECT_EQ(plain.hits("/plain") + secure.hits("/secure"), 0);
    for (const std::string& text : {overHttp.outcome.message, overHttps.outcome.message, setting.trace()}) {
      EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    }
  }
}

// A PAC file listing a proxy that refuses connections first: the request goes on to the next.
TEST(HttpThroughSquid, AProxyThatCannotBeReachedGivesWayToTheNextThePacFileLists) {
  if (!SquidProxy::available()) GTEST_SKIP() << "squid is missing";
  SquidProxy squid;
  // A port on which connections are refused, so the first proxy in the list fails at connecting
  // and not with an answer.
  const int dead = testing::refusedPort();
  testing::TestCertificate certificate;
  LocalHttpServer secure(certificate);
  secure.route("/secure", {.body = "second proxy"});
  LocalHttpServer pacServer;
  pacServer.route("/proxy.pac", {.body = "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                         std::to_string(dead) + "; PROXY " + squid.address() + "\"; }",
                                 .contentType = kPacType});
  // The "pac+" prefix marks the variable's value as the address of a PAC file instead of a proxy.
  const std::string pac = "pac+" + pacServer.url("/proxy.pac");
  ProxySetting setting({{"http_proxy", pac}, {"https_proxy", pac}});
  const Fetched fetched = fetch(secure.url("/secure"), certificate.certificateFile().string());
  ASSERT_TRUE(fetched.outcome.ok()) << fetched.outcome.message;
  EXPECT_EQ(fetched.body, "second proxy");
  EXPECT_TRUE(squid.waitForLogged("CONNECT 127.0.0.1:" + std::to_string(secure.port()))) << logged(squid);
  const std::string trace = setting.trace();
  // Both steps must show in the trace: the failed first proxy and then the one used. "(PAC)" names
  // the source of the choice, where the variable test expects "(environment)".
  EXPECT_NE(trace.find("fetch cannot reach proxy 127.0.0.1:" + std::to_string(dead) + " (PAC)"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("fetch via proxy " + squid.address() + " (PAC)"), std::string::npos) << trace;
}

// When the proxy is reached, what it answers is the answer, also when the server behind it is
// not there: the request does not go on direct.
TEST(HttpThroughSquid, AnErrorFromBehindAReachedProxyIsTheAnswerAndNoOtherWayIsTried) {
  if (!SquidProxy::available()) GTEST_SKIP() << "squid is missing";
  SquidProxy squid;
  LocalHttpServer plain;
  plain.route("/busy", {.status = 503, .body = "busy"});
  const int gone = testing::refusedPort();
  LocalHttpServer pacServer;
  // DIRECT is offered as a second choice on purpose: without it, the missing fallback checked
  // below would prove nothing.
  pacServer.route("/proxy.pac", {.body = "function FindProxyForURL(url, host) { return \"PROXY " + squid.address() +
                                         "; DIRECT\"; }",
                                 .contentType = kPacType});
  const std::string pac = "pac+" + pacServer.url("/proxy.pac");
  ProxySetting setting({{"http_proxy", pac}, {"https_proxy", pac}});

  const Fetched busy = fetch(plain.url("/busy"));
  // An HTTP error status is still a completed transfer, so the outcome is ok and the 503 is found
  // in the status alone.
  EXPECT_TRUE(busy.outcome.ok()) << busy.outcome.message;
  EXPECT_EQ(busy.status, 503);
  // A further attempt, direct or through the proxy, would raise this to 2.
  EXPECT_EQ(plain.hits("/busy"), 1);
  // Nothing listens on this port, so squid cannot open the tunnel. TLS never starts, which is why
  // no certificate file is given.
  const Fetched tunnel = fetch("https://127.0.0.1:" + std::to_string(gone) + "/x");
  EXPECT_FALSE(tunnel.outcome.ok());
  EXPECT_TRUE(squid.waitForLogged("CONNECT 127.0.0.1:" + std::to_string(gone))) << logged(squid);
  const std::string trace = setting.trace();
  EXPECT_EQ(trace.find("via direct"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("cannot reach"), std::string::npos) << trace;
}

}  // namespace
}  // namespace velmora
