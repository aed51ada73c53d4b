#include <gtest/gtest.h>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "support/ConnectProxy.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnvironment;

const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY", "no_proxy"};

// An https package behind the proxy that one environment variable names.
class DownloaderProxyTest : public ::testing::TestWithParam<const char*> {
 protected:
  DownloaderProxyTest() {
    // Every name is handled, not just the one under test, so a proxy setting or exemption on the
    // machine running the tests cannot decide the route.
    for (const char* name : kProxyVariables) {
      environment_.emplace_back(std::make_unique<ScopedEnvironment>(
          name, std::string(name) == GetParam() ? std::optional<std::string>(proxy_.url()) : std::nullopt));
    }
    server_.route("/Velmora-2.0.33-arm64.tar.xz", {.body = body_});
  }

  HttpUrl packageUrl() const { return testing::httpUrl(server_.url("/Velmora-2.0.33-arm64.tar.xz")); }
  std::string tunnelTarget() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Declared before the server, which is constructed from it.
  testing::TestCertificate certificate_;
  LocalHttpServer server_{certificate_};
  testing::ConnectProxy proxy_;
  std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
  const std::string body_ = testing::patternBytes(700'000);
  testing::TempDir temp_;
  testing::ProgressLog log_;
};

// The proxy's own "200 Connection established" is no answer of the server's.
TEST_P(DownloaderProxyTest, DownloadsThroughTheTunnel) {
  Downloader downloader(log_.handler(), {.caFile = certificate_.certificateFile()});
  const DownloadedFile file = downloader.download(packageUrl(), static_cast<std::int64_t>(body_.size()), temp_.path());
  EXPECT_EQ(testing::readFile(file.file), body_);
  EXPECT_EQ(file.sha256, testing::sha256sumOf(file.file));
  // Exactly one entry: one tunnel was asked for, to the server's own host and port.
  EXPECT_EQ(proxy_.targets(), std::vector<std::string>{tunnelTarget()});
}

// The tunnel changes nothing about whom we trust.
TEST_P(DownloaderProxyTest, TheServerIsVerifiedThroughTheTunnel) {
  testing::TestCertificate stranger;
  Downloader downloader(log_.handler(), {.caFile = stranger.certificateFile()});
  try {
    downloader.download(packageUrl(), std::nullopt, temp_.path());
    ADD_FAILURE() << "an unverified server was accepted";
  } catch (const DownloadError& error) {
    EXPECT_NE(error.as<DownloadError::Untrusted>(), nullptr) << error.what();
  }
  // One tunnel: the presented certificate is read on the way, never on a connection of its own.
  EXPECT_EQ(proxy_.targets(), std::vector<std::string>{tunnelTarget()});
  // No request ever went to the unverified server.
  EXPECT_TRUE(server_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(ProxyVariables, DownloaderProxyTest,
                         ::testing::Values("https_proxy", "HTTPS_PROXY", "ALL_PROXY"));

}  // namespace
}  // namespace velmora
