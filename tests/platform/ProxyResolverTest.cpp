#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/ProxyResolver.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora::http {

// A hop as its parts, in a failure message.
void PrintTo(const ProxyHop& hop, std::ostream* out) {
  static const char* const kinds[] = {"libcurl", "direct", "proxy"};
  *out << "{" << kinds[static_cast<int>(hop.kind)] << " \"" << hop.url << "\" " << hop.source << "}";
}

}  // namespace velmora::http

namespace velmora {
namespace {

using http::ProxyHop;
using testing::LocalHttpServer;
using testing::ScopedEnvironment;

constexpr const char* kPacType = "application/x-ns-proxy-autoconfig";

ProxyHop direct() { return ProxyHop{}; }
ProxyHop viaPac(const std::string& url) { return ProxyHop{ProxyHop::Kind::proxy, url, "PAC"}; }

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every proxy variable libcurl or libproxy reads, unset for the test's scope; set() gives one.
class ProxyVariables {
 public:
  ProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unset_.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
    }
    http::proxy_detail::forgetAnswers();
  }
  void set(const std::string& name, const std::string& value) {
    set_.push_back(std::make_unique<ScopedEnvironment>(name, value));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnvironment>> unset_;
  std::vector<std::unique_ptr<ScopedEnvironment>> set_;
};

TEST(ProxyHops, LibproxysAnswersBecomeTheHopsLibcurlCanUseInTheirOrder) {
  struct Case {
    std::vector<std::string> answer;
    std::vector<ProxyHop> hops;
  };
  const std::vector<Case> cases{
      {{"direct://"}, {direct()}},
      {{}, {direct()}},
      {{"http://10.0.0.1:3128", "http://10.0.0.2:8080", "direct://"},
       {viaPac("http://10.0.0.1:3128"), viaPac("http://10.0.0.2:8080"), direct()}},
      // A PAC file's SOCKS is taken as version 5 with names resolved by the proxy.
      {{"socks://10.0.0.3:1080"}, {viaPac("socks5h://10.0.0.3:1080")}},
      {{"socks4://10.0.0.3:1080", "https://proxy.example:443"},
       {viaPac("socks4://10.0.0.3:1080"), viaPac("https://proxy.example:443")}},
      // What libcurl cannot use is left out; when nothing is left the way is direct.
      {{"ftp://10.0.0.4:21", "http://10.0.0.5:3128"}, {viaPac("http://10.0.0.5:3128")}},
      {{"wpad://", "http://"}, {direct()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::proxy_detail::hopsOf(c.answer, "PAC"), c.hops) << ::testing::PrintToString(c.answer);
  }
}

TEST(NoProxy, CoversTheHostsAndDomainsItNamesAndNothingElse) {
  struct Case {
    const char* noProxy;
    const char* host;
    bool covered;
  };
  const Case cases[] = {
      {"example.org", "example.org", true},       {"example.org", "cdn.example.org", true},
      {".example.org", "cdn.example.org", true},  {"example.org", "badexample.org", false},
      {"example.org", "example.org.evil", false}, {"EXAMPLE.org", "Example.ORG", true},
      {"a.test, 127.0.0.1", "127.0.0.1", true},   {"a.test,b.test", "b.test", true},
      {"*", "anything.example", true},            {"", "example.org", false},
      {"127.0.0.1", "127.0.0.10", false},         {"[::1]", "[::1]", true},
      {"example.org.", "example.org", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::proxy_detail::noProxyCovers(c.noProxy, c.host), c.covered)
        << "no_proxy=" << c.noProxy << " host=" << c.host;
  }
}

TEST(ProxyCredentials, NeverAppearInAHopsNameOrInAMessageAboutIt) {
  struct Case {
    ProxyHop hop;
    std::string named;
    std::vector<std::string> secrets;  // none of these may be left in the masked message
  };
  const std::vector<Case> cases{
      {{ProxyHop::Kind::proxy, "http://anna:s3cret-word@10.0.0.1:3128", "PAC"},
       "proxy 10.0.0.1:3128 (PAC)",
       {"s3cret-word", "anna:s3cret-word"}},
      {{ProxyHop::Kind::libcurl, "http://anna:p%40ss%3Aword@10.0.0.1:3128/", "environment"},
       "proxy 10.0.0.1:3128 (environment)",
       {"p%40ss%3Aword", "p@ss:word"}},
      {{ProxyHop::Kind::libcurl, "anna:hunter22@proxy.example:8080", "environment"},
       "proxy proxy.example:8080 (environment)",
       {"hunter22"}},
      {{ProxyHop::Kind::libcurl, "", "environment"}, "direct (environment)", {}},
      {direct(), "direct", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::describeHop(c.hop), c.named);
    std::string message = "Received 407 from " + c.hop.url + " for anna";
    for (const auto& secret : c.secrets) message += " [" + secret + "]";
    const std::string masked = http::withoutCredentials(message, c.hop);
    for (const auto& secret : c.secrets) EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    EXPECT_NE(masked.find("Received 407 from"), std::string::npos) << masked;
  }
}

TEST(ProxyResolver, AVariableNamingAProxyIsLeftToLibcurlAndWinsOverEverythingElse) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::string url;
    ProxyHop hop;
  };
  const ProxyHop https{ProxyHop::Kind::libcurl, "http://10.0.0.1:3128", "environment"};
  const std::vector<Case> cases{
      {{{"https_proxy", https.url}}, "https://example.org/x", https},
      {{{"HTTPS_PROXY", https.url}}, "https://example.org/x", https},
      {{{"http_proxy", https.url}}, "http://example.org/x", https},
      {{{"all_proxy", https.url}}, "https://example.org/x", https},
      // no_proxy stays libcurl's to apply, as before.
      {{{"https_proxy", https.url}, {"no_proxy", "example.org"}}, "https://example.org/x", https},
      // A plain proxy for https beside a PAC file for http: each scheme takes its own.
      {{{"https_proxy", https.url}, {"http_proxy", "pac+http://127.0.0.1:1/never.pac"}}, "https://example.org/x",
       https},
      // libcurl never reads HTTP_PROXY; neither does the installer, nor does it hand it to libproxy.
      {{{"HTTP_PROXY", https.url}}, "http://example.org/x", {ProxyHop::Kind::libcurl, "", "environment"}},
  };
  for (const auto& c : cases) {
    ProxyVariables variables;
    for (const auto& [name, value] : c.variables) variables.set(name, value);
    EXPECT_EQ(http::proxiesFor(c.url), std::vector<ProxyHop>{c.hop}) << c.url << " " << c.variables[0].first;
  }
}

TEST(ProxyResolver, APacFileNamedByAVariableGivesEachUrlItsOwnWaysAskedOnce) {
  LocalHttpServer pacServer;
  pacServer.route("/proxy.pac", {.body = R"(function FindProxyForURL(url, host) {
    if (host == "inside.example") return "DIRECT";
    return "PROXY 127.0.0.1:9; SOCKS 127.0.0.1:10; DIRECT";
  })",
                                 .contentType = kPacType});
  const std::string pac = "pac+" + pacServer.url("/proxy.pac");
  // http_proxy alone names the PAC file for https too, as libproxy reads it.
  const std::vector<std::vector<std::string>> settings{{"http_proxy"}, {"http_proxy", "https_proxy"}};
  for (const auto& names : settings) {
    SCOPED_TRACE(names.size() == 1 ? "http_proxy alone" : "http_proxy and https_proxy");
    ProxyVariables variables;
    for (const auto& name : names) variables.set(name, pac);
    const std::vector<ProxyHop> outside{viaPac("http://127.0.0.1:9"), viaPac("socks5h://127.0.0.1:10"), direct()};
    EXPECT_EQ(http::proxiesFor("https://outside.example/package.tar.xz"), outside);
    EXPECT_EQ(http::proxiesFor("http://outside.example/service"), outside);
    EXPECT_EQ(http::proxiesFor("https://inside.example/package.tar.xz"), std::vector<ProxyHop>{direct()});
    const int asked = pacServer.hits("/proxy.pac");
    EXPECT_EQ(http::proxiesFor("https://outside.example/package.tar.xz"), outside);
    EXPECT_EQ(pacServer.hits("/proxy.pac"), asked) << "a URL asked about again was looked up again";
  }
}

TEST(ProxyResolver, AHostNoProxyNamesGoesDirectWithoutThePacFile) {
  LocalHttpServer pacServer;
  pacServer.route("/proxy.pac", {.body = R"(function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:9"; })",
                                 .contentType = kPacType});
  ProxyVariables variables;
  variables.set("http_proxy", "pac+" + pacServer.url("/proxy.pac"));
  variables.set("https_proxy", "pac+" + pacServer.url("/proxy.pac"));
  variables.set("no_proxy", "localhost, .example.org");
  EXPECT_EQ(http::proxiesFor("https://cdn.example.org/x"), std::vector<ProxyHop>{direct()});
  EXPECT_EQ(pacServer.hits("/proxy.pac"), 0);
  EXPECT_EQ(http::proxiesFor("https://example.net/x"), std::vector<ProxyHop>{viaPac("http://127.0.0.1:9")});
}

// A PAC file that is too large, missing or whose server never answers (at first, or only when
// libproxy fetches it) leaves the URL direct within the bound, saying why in the trace; the
// next URL does not wait for it again.
TEST(ProxyResolver, APacFileThatCannotBeUsedLeavesEveryUrlDirectAndSaysWhy) {
  const std::string small = R"(function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:9"; })";
  struct Case {
    const char* name;
    std::vector<LocalHttpServer::Route> answers;
    const char* why;
  };
  const std::vector<Case> cases{
      {"too large", {{.body = small + std::string(http::kMaxPacBytes, ' '), .contentType = kPacType}}, "larger than"},
      {"too large without a length",
       {{.body = small + std::string(http::kMaxPacBytes, ' '), .contentType = kPacType, .withoutLength = true}},
       "larger than"},
      {"missing", {{.status = 404}}, "answered 404"},
      {"never answers", {{.hang = true}}, "cannot fetch the PAC file"},
      {"never answers libproxy", {{.body = small, .contentType = kPacType}, {.hang = true}}, "took longer than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const ScopedEnvironment log("VELMORA_LOG", (dir / "log").string());
    LocalHttpServer pacServer;
    pacServer.routeInTurn("/proxy.pac", c.answers);
    ProxyVariables variables;
    variables.set("http_proxy", "pac+" + pacServer.url("/proxy.pac"));
    variables.set("https_proxy", "pac+" + pacServer.url("/proxy.pac"));
    EXPECT_EQ(http::proxiesFor("https://one.example/x"), std::vector<ProxyHop>{direct()});
    EXPECT_EQ(http::proxiesFor("https://two.example/x"), std::vector<ProxyHop>{direct()});
    const std::string trace = readAll(dir / "log");
    EXPECT_NE(trace.find(c.why), std::string::npos) << trace;
    EXPECT_NE(trace.find("https://one.example/x goes direct"), std::string::npos) << trace;
    EXPECT_NE(trace.find("https://two.example/x goes direct"), std::string::npos) << trace;
  }
}

// Debian's libproxy 0.4 falls over when https_proxy names a PAC file and http_proxy is unset;
// libproxy is not asked then.
TEST(ProxyResolver, APacFileInHttpsProxyAloneIsNotHandedToLibproxy) {
  LocalHttpServer pacServer;
  pacServer.route("/proxy.pac", {.body = R"(function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:9"; })",
                                 .contentType = kPacType});
  testing::TempDir dir;
  const ScopedEnvironment log("VELMORA_LOG", (dir / "log").string());
  ProxyVariables variables;
  variables.set("https_proxy", "pac+" + pacServer.url("/proxy.pac"));
  EXPECT_EQ(http::proxiesFor("https://example.org/x"), std::vector<ProxyHop>{direct()});
  EXPECT_EQ(pacServer.hits("/proxy.pac"), 0);
  EXPECT_NE(readAll(dir / "log").find("set http_proxy to the same value"), std::string::npos);
}

}  // namespace
}  // namespace velmora
