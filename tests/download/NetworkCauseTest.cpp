#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <unistd.h>
#include <string>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "download/PartialPackage.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::ScopedEnvironment;

constexpr const char* kPackagePath = "/Velmora-2.0.33-arm64.tar.xz";

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

// A TLS-inspecting proxy on loopback: mitmdump, making its own authority in a folder of the
// test's, and trusting exactly the test server's certificate on its way out.
class InspectingProxy {
 public:
  explicit InspectingProxy(const testing::TestCertificate& upstream)
      : program_(onPath("mitmdump"), {"--listen-host", "127.0.0.1", "--listen-port", "0", "--set",
                              "confdir=" + confdir_.path().string(), "--set",
                              "ssl_verify_upstream_trusted_ca=" + upstream.certificateFile().string()}) {
    const std::regex listening("listening at 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    const bool started = testing::eventually([&] {
      const std::string out = program_.out();
      if (!std::regex_search(out, found, listening)) return program_.wait(std::chrono::milliseconds(0)).has_value();
      port_ = std::stoi(found[1]);
      return true;
    });
    if (!started || port_ == 0) throw std::runtime_error("mitmdump did not start: " + program_.err() + program_.out());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The authority it signs every server's certificate with.
  fs::path authorityFile() const { return confdir_.path() / "mitmproxy-ca-cert.pem"; }

 private:
  testing::TempDir confdir_;
  testing::BackgroundProgram program_;
  int port_ = 0;
};

class NetworkCauseTest : public ::testing::Test {
 protected:
  HttpUrl packageUrl(const LocalHttpServer& server) const { return testing::httpUrl(server.url(kPackagePath)); }

  const std::string body_ = testing::patternBytes(300'000);
  testing::TempDir temp_;
  testing::ProgressLog log_;
};

// Whom the proxy's authority is trusted by decides; what it is never decides alone.
TEST_F(NetworkCauseTest, AnInspectingProxyIsTrustedOnlyWhenItsAuthorityIs) {
  testing::TestCertificate certificate;
  LocalHttpServer server{certificate};
  server.route(kPackagePath, {.body = body_});
  InspectingProxy proxy(certificate);
  const ScopedEnvironment viaProxy("https_proxy", proxy.url());
  const ScopedEnvironment noBypass("no_proxy", std::nullopt);
  const ScopedEnvironment noBypassUpper("NO_PROXY", std::nullopt);

  {
    Downloader downloader(log_.handler(), {.caFile = proxy.authorityFile()});
    const DownloadedFile file = downloader.download(packageUrl(server), static_cast<std::int64_t>(body_.size()),
                                                    temp_.path() / "trusted");
    EXPECT_EQ(testing::readFile(file.file), body_);
  }
  // The machine's own authorities (the test server's here) do not know the proxy's.
  Downloader downloader(log_.handler(), {.caFile = certificate.certificateFile()});
  try {
    downloader.download(packageUrl(server), static_cast<std::int64_t>(body_.size()), temp_.path() / "untrusted");
    ADD_FAILURE() << "a certificate of an untrusted authority was accepted";
  } catch (const DownloadError& error) {
    const auto* untrusted = error.as<DownloadError::Untrusted>();
    ASSERT_NE(untrusted, nullptr) << error.what();
    EXPECT_EQ(untrusted->host, "127.0.0.1");
    EXPECT_EQ(untrusted->issuer, "mitmproxy");
    EXPECT_EQ(error.userText(), (L10nText{LKey::errUntrusted, {"127.0.0.1", "mitmproxy"}}));
  }
}

// Without a proxy, an authority nobody trusts is named by the name the server's certificate
// gives it.
TEST_F(NetworkCauseTest, AServerOfAnUntrustedAuthorityIsNamedWithItsIssuer) {
  testing::TestCertificate certificate;
  testing::TestCertificate stranger;
  LocalHttpServer server{certificate};
  server.route(kPackagePath, {.body = body_});
  Downloader downloader(log_.handler(), {.caFile = stranger.certificateFile()});
  try {
    downloader.download(packageUrl(server), std::nullopt, temp_.path());
    ADD_FAILURE() << "an unverified server was accepted";
  } catch (const DownloadError& error) {
    const auto* untrusted = error.as<DownloadError::Untrusted>();
    ASSERT_NE(untrusted, nullptr) << error.what();
    EXPECT_EQ(untrusted->issuer, "127.0.0.1");  // the test certificate signs itself
  }
}

// A page where the package should be, however it comes: nothing of it is kept, and what an
// earlier answer kept is left as it was.
TEST_F(NetworkCauseTest, ASignInPageInPlaceOfThePackageIsNamedAndNeverKept) {
  const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Wi-Fi</body></html>\n";
  struct Case {
    const char* name;
    LocalHttpServer::Route answer;
  };
  const Case cases[] = {
      {"declared as HTML", {.body = page, .contentType = "text/html; charset=utf-8"}},
      {"declared as XHTML", {.body = page, .contentType = "application/xhtml+xml"}},
      {"network authentication required", {.status = 511, .body = page, .contentType = "text/html"}},
      {"HTML under a package's type", {.body = "\r\n  " + page}},
      {"HTML without a length", {.body = page, .contentType = "text/plain", .withoutLength = true}},
  };
  const std::string kept = body_.substr(0, 100'000);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    for (const bool resumed : {false, true}) {
      SCOPED_TRACE(resumed ? "continuing kept bytes" : "from the start");
      LocalHttpServer server;
      LocalHttpServer::Route answer = each.answer;
      // A sign-in page ignores the range asked for; the test server honours ranges of a body
      // of known length, so the page goes out chunked then.
      answer.withoutLength = answer.withoutLength || resumed;
      server.route(kPackagePath, answer);
      const fs::path file = temp_.path() / (std::string(each.name) + (resumed ? "-resumed" : ""));
      std::optional<PartialPackage> partial;
      if (resumed) {
        std::ofstream(file, std::ios::binary) << kept;
        partial.emplace(file, static_cast<std::int64_t>(kept.size()));
      } else {
        partial.emplace(file);
      }
      Downloader downloader(log_.handler());
      try {
        downloader.download(packageUrl(server), static_cast<std::int64_t>(body_.size()), *partial, {},
                            [&partial] { partial->restart(); });
        ADD_FAILURE() << "a page was taken for the package";
      } catch (const DownloadError& error) {
        const auto* signIn = error.as<DownloadError::SignInPage>();
        ASSERT_NE(signIn, nullptr) << error.what();
        EXPECT_EQ(signIn->host, "127.0.0.1");
        EXPECT_EQ(error.userText().key, LKey::errSignIn);
      }
      EXPECT_EQ(partial->size(), resumed ? static_cast<std::int64_t>(kept.size()) : 0);
      partial.reset();
      EXPECT_TRUE(testing::readFile(file) == (resumed ? kept : std::string())) << "the kept bytes changed";
    }
  }
}

// A package that happens to start with "<" is still a package when it is not HTML.
TEST_F(NetworkCauseTest, BytesThatAreNoPageAreKeptAsThePackage) {
  const std::string package = "<?xml version=\"1.0\"?><plist/>" + body_;
  LocalHttpServer server;
  server.route(kPackagePath, {.body = package});
  Downloader downloader(log_.handler());
  const DownloadedFile file =
      downloader.download(packageUrl(server), static_cast<std::int64_t>(package.size()), temp_.path());
  EXPECT_EQ(testing::readFile(file.file), package);
}

}  // namespace
}  // namespace velmora
