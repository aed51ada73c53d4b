/*
 * Runs http::Transfer against local plain and TLS servers to check redirects and certificate
 * verification. fetch() performs one transfer and gathers what its callbacks receive, along with
 * the outcome, in a Delivered that the tests compare with their expectations. The servers' hit
 * counters add what the client's side cannot show: whether a refused request was sent after all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Http.h"
#include "support/LocalHttpServer.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;

// Everything one transfer hands over.
struct Delivered {
  std::vector<long> statuses;  // one per onResponse call
  std::string body;
  http::Outcome outcome;
};

// Both callbacks return true, so neither ends the transfer. They write to a local by reference,
// which holds because perform() returns only when the transfer is over.
Delivered fetch(const std::string& url, http::Options options = {}) {
  http::Transfer transfer(url, std::move(options));
  Delivered delivered;
  transfer.onResponse = [&](const http::ResponseHead& head) {
    delivered.statuses.push_back(head.status);
    return true;
  };
  transfer.onData = [&](const char* data, std::size_t size) {
    delivered.body.append(data, size);
    return true;
  };
  delivered.outcome = transfer.perform();
  return delivered;
}

struct FinalCase {
  const char* name;
  LocalHttpServer::Route first;
  long finalStatus;
  std::string finalBody;
};

// A 3xx that libcurl does not follow is the final response and is handed over like any
// other, once; one it follows never is, whatever its code.
TEST(HttpRedirect, TheFinalResponseIsTheOneThatIsNotFollowed) {
  // An empty or blank Location names no target, so such a 3xx ends the chain with its own status
  // and body. In the last two cases the 3xx must leave no trace: the 307's body "moving" may not
  // appear before "final".
  const FinalCase cases[] = {
      {"302 without Location", {.status = 302}, 302, ""},
      {"302 with an empty Location", {.status = 302, .headers = {{"Location", ""}}}, 302, ""},
      {"303 with a blank Location and a body",
       {.status = 303, .body = "look elsewhere", .headers = {{"Location", "   "}}},
       303,
       "look elsewhere"},
      {"300 with a Location", {.status = 300, .redirectTo = "/final"}, 200, "final"},
      {"307 with a Location", {.status = 307, .body = "moving", .redirectTo = "/final"}, 200, "final"},
  };
  for (const auto& c : cases) {
    LocalHttpServer server;
    server.route("/first", c.first);
    server.route("/final", {.body = "final"});
    const Delivered delivered = fetch(server.url("/first"));
    EXPECT_TRUE(delivered.outcome.ok()) << c.name << ": " << delivered.outcome.message;
    // Comparing the whole list checks the number of calls too: {307, 200} would fail where {200}
    // is expected.
    EXPECT_EQ(delivered.statuses, std::vector<long>{c.finalStatus}) << c.name;
    EXPECT_EQ(delivered.body, c.finalBody) << c.name;
  }
}

// One entry in hopsOnHttps is one redirect, so {true, false} makes three URLs: /hop0, /hop1 and
// the final /hop2.
struct SchemeCase {
  const char* name;
  bool startOnHttps;
  std::vector<bool> hopsOnHttps;  // where each redirect leads, in order
  bool followed;
};

// Once a hop is https, no later hop may be http; http may always move up to https.
TEST(HttpRedirect, RedirectsNeverLeaveHttps) {
  const SchemeCase cases[] = {
      {"https to https", true, {true}, true},
      {"http to https", false, {true}, true},
      {"http to http to https", false, {false, true}, true},
      {"https to http", true, {false}, false},
      {"http to https to http", false, {true, false}, false},
      {"https to https to http", true, {true, false}, false},
  };
  testing::TestCertificate certificate;
  http::Options trusting;
  // Without this trust an https hop would fail over its certificate, and the refused cases would
  // pass for the wrong reason.
  trusting.caFile = certificate.certificateFile().string();
  for (const auto& c : cases) {
    LocalHttpServer plain;
    LocalHttpServer tls(certificate);
    // The spelled-out return type keeps this a reference; a deduced one would mean a copy of the
    // server.
    auto serverFor = [&](bool https) -> LocalHttpServer& { return https ? tls : plain; };
    // /hop0 on the starting server redirects to /hop1 on the next one, and so on.
    bool onHttps = c.startOnHttps;
    // For "http to https to http", plain /hop0 leads to tls /hop1, which leads to plain /hop2. The
    // targets are full URLs because the next hop may be on the other server.
    for (std::size_t i = 0; i < c.hopsOnHttps.size(); ++i) {
      const bool next = c.hopsOnHttps[i];
      const std::string target = serverFor(next).url("/hop" + std::to_string(i + 1));
      serverFor(onHttps).route("/hop" + std::to_string(i), {.status = 302, .redirectTo = target});
      onHttps = next;
    }
    // After the loop onHttps tells which server holds the last hop, and the number of redirects is
    // also that hop's index.
    const std::string last = "/hop" + std::to_string(c.hopsOnHttps.size());
    serverFor(onHttps).route(last, {.body = "arrived"});

    const Delivered delivered = fetch(serverFor(c.startOnHttps).url("/hop0"), trusting);
    if (c.followed) {
      EXPECT_TRUE(delivered.outcome.ok()) << c.name << ": " << delivered.outcome.message;
      EXPECT_EQ(delivered.body, "arrived") << c.name;
    } else {
      EXPECT_EQ(delivered.outcome.failure, http::Failure::transport) << c.name << ": " << delivered.outcome.message;
      // The redirects on the way are not handed over either, so a refused chain delivers no
      // response at all.
      EXPECT_TRUE(delivered.statuses.empty()) << c.name;
      EXPECT_EQ(serverFor(onHttps).hits(last), 0) << c.name << ": the http URL was asked";
    }
  }
}

TEST(HttpRedirect, CertificatesAreAlwaysVerified) {
  testing::TestCertificate certificate;
  // A certificate of its own, which does not vouch for the server started with the first one.
  testing::TestCertificate stranger;
  LocalHttpServer tls(certificate);
  tls.route("/x", {.body = "secret"});
  const std::pair<const char*, std::string> trusts[] = {
      {"the system's authorities", ""},
      {"another certificate", stranger.certificateFile().string()},
  };
  for (const auto& [name, caFile] : trusts) {
    http::Options options;
    options.caFile = caFile;
    const Delivered delivered = fetch(tls.url("/x"), options);
    EXPECT_EQ(delivered.outcome.failure, http::Failure::transport) << name;
    EXPECT_TRUE(delivered.body.empty()) << name;
  }
  // The same server and route succeed once the right certificate is trusted, so the failures above
  // come from verification.
  http::Options trusting;
  trusting.caFile = certificate.certificateFile().string();
  const Delivered delivered = fetch(tls.url("/x"), trusting);
  EXPECT_TRUE(delivered.outcome.ok()) << delivered.outcome.message;
  EXPECT_EQ(delivered.body, "secret");
}

// libcurl refuses a text option longer than 8 MB. Running on without it would mean trusting
// the system's authorities instead of the ones asked for.
TEST(HttpRedirect, AnOptionLibcurlRefusesEndsTheTransferBeforeAnyRequest) {
  LocalHttpServer server;
  server.route("/x", {.body = "x"});
  http::Options options;
  // Nine mebibytes exceed the limit. The URL is plain http, so the transfer could run without this
  // option; the failure must come from setting it, and the message must name it.
  options.caFile = std::string(9 * 1024 * 1024, 'c');
  const Delivered delivered = fetch(server.url("/x"), options);
  EXPECT_EQ(delivered.outcome.failure, http::Failure::transport);
  EXPECT_NE(delivered.outcome.message.find("CAINFO"), std::string::npos) << delivered.outcome.message;
  EXPECT_EQ(server.hits("/x"), 0);
}

}  // namespace
}  // namespace velmora
