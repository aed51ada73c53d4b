// The signed digest is what judges the bytes, whatever the unsigned answer says or leaves out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

#include "catalog/Catalog.h"
#include "download/DownloadError.h"
#include "download/Downloader.h"
#include "download/DownloadTestSupport.h"
#include "download/RouteLoop.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"
#include "support/TestSigner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kDay = 24 * 3600;

// Two plain-http routes of the same size, the first of which serves other bytes; the answer
// gives no digest. Unpinned, nothing but the size would judge them; pinned, the statement's
// digest refuses the first route's bytes and the second route's package is the one kept.
TEST(SignedDigest, JudgesARouteThatServesOtherBytesWhenTheAnswerGaveNoDigest) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string genuine = testing::patternBytes(20000, 1);
  const std::string foreign = testing::patternBytes(20000, 2);
  testing::TempDir dir;
  {
    std::ofstream(dir / "genuine") << genuine;
  }
  const std::string digest = testing::sha256sumOf(dir / "genuine");

  testing::TestKey root, release;
  const auto certificate = testing::certify(root, release, now - 30 * kDay, now + 100 * kDay);
  const ReleaseStatement builtIn{1, now - 10 * kDay, now - 5 * kDay, "1.0.0",
                                 {{"arm64", 1, std::string(64, '0')}, {"x64", 1, std::string(64, '0')}}};
  const ReleaseTrust trust =
      ReleaseTrust::pinnedTo({root.publicKey()}, testing::signedMember(statementBytes(builtIn), release, {certificate}));
  const ReleaseStatement statement{2, now - 60, now + 7 * kDay, "4.0.0", {{"x64", 20000, digest}}};

  testing::LocalHttpServer routes, service;
  routes.route("/one/p.tar.xz", {.body = foreign});
  routes.route("/two/p.tar.xz", {.body = genuine});
  nlohmann::json answer = {
      {"succeed", true},
      {"result",
       {{"latestVersion", "4.0.0"},
        {"downloadUrl", routes.url("/one/p.tar.xz")},
        {"fileSize", 20000},
        {"mirrors", nlohmann::json::array({nlohmann::json::object(
                        {{"source", "two"}, {"url", routes.url("/two/p.tar.xz")}})})}}},
      {"releaseSignature",
       nlohmann::json::parse(testing::signedMember(statementBytes(statement), release, {certificate}))}};
  service.route("/device/v1/releases/latest", {.body = answer.dump(), .contentType = "application/json"});

  // Without the signature the plain routes would not even be kept: nothing would check them.
  const ResolvedPackage unpinned = Catalog::resolve(HostArch::x64, {service.base()}, ReleaseTrust::unpinned(), now);
  EXPECT_EQ(unpinned.resolvedFrom.rfind("内置目录", 0), 0u) << unpinned.resolvedFrom;

  const ResolvedPackage package = Catalog::resolve(HostArch::x64, {service.base()}, trust, now);
  ASSERT_TRUE(package.refusedHosts.empty()) << package.refusedHosts.front().detail;
  ASSERT_EQ(package.sha256, digest);
  ASSERT_EQ(package.mirrors.size(), 2u);
  std::vector<std::size_t> failedRoutes;
  RouteLoop::Hooks hooks;
  hooks.beginRoute = [](std::size_t, const Mirror&) { return std::make_shared<Downloader>(nullptr); };
  hooks.routeFailed = [&](std::size_t number, const Mirror&, std::exception_ptr) { failedRoutes.push_back(number); };
  hooks.followRoute = [](std::size_t, const fs::path&) { return RouteLoop::Follower{[](std::int64_t) {}, [] {}}; };
  fs::create_directory(dir / "work");
  const auto file = RouteLoop::download(package.mirrors, {package.expectedSize, package.sha256}, dir / "work", hooks);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->sha256, digest);
  EXPECT_EQ(testing::readFile(file->file), genuine);
  EXPECT_EQ(failedRoutes, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace velmora
