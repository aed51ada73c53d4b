#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "catalog/Catalog.h"
#include "catalog/CatalogError.h"
#include "platform/StopToken.h"
#include "support/LocalHttpServer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kServicePath = "/device/v1/releases/latest";

std::string goodAnswer(const std::string& version) {
  return R"({"succeed": true, "result": {"latestVersion": ")" + version +
         R"(", "downloadUrl": "https://github.com/o/v/V.tar.xz", "fileSize": 10}})";
}

void serve(LocalHttpServer& server, int status, const std::string& body) {
  server.route(kServicePath, {.status = status, .body = body, .contentType = "application/json"});
}

std::string refusedHost() { return "http://127.0.0.1:" + std::to_string(testing::refusedPort()); }

void expectBuiltInPackage(const ResolvedPackage& package, HostArch arch) {
  const std::string file = arch == HostArch::arm64 ? "Velmora-2.0.33-arm64.tar.xz" : "Velmora-2.0.33-x64.tar.xz";
  EXPECT_EQ(package.version, "2.0.33");
  EXPECT_EQ(package.arch, arch);
  EXPECT_EQ(package.expectedSize, arch == HostArch::arm64 ? 85141496 : 94425560);
  EXPECT_EQ(package.sha256, std::nullopt);
  EXPECT_EQ(package.resolvedFrom, "内置目录（download v2.0.33）");
  ASSERT_EQ(package.mirrors.size(), 2u);
  EXPECT_EQ(package.mirrors[0].source, "Gitee");
  EXPECT_EQ(package.mirrors[0].url.text, "https://gitee.com/orvanta/velmora/releases/download/v2.0.33/" + file);
  EXPECT_EQ(package.mirrors[1].source, "GitHub");
  EXPECT_EQ(package.mirrors[1].url.text, "https://github.com/orvanta/velmora/releases/download/v2.0.33/" + file);
}

TEST(Catalog, FirstGoodHostWinsAndTheSecondIsNeverAsked) {
  LocalHttpServer first, second;
  serve(first, 200, goodAnswer("3.0.0"));
  serve(second, 200, goodAnswer("9.9.9"));
  const auto package = Catalog::resolve(HostArch::x64, {first.base(), second.base()});
  EXPECT_EQ(package.version, "3.0.0");
  EXPECT_EQ(package.resolvedFrom, "服务端 " + first.base() + "/device/v1/releases/latest");
  EXPECT_EQ(first.hits(kServicePath), 1);
  EXPECT_EQ(second.hits(kServicePath), 0);
}

TEST(Catalog, FailingFirstHostFallsToTheSecond) {
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {500, goodAnswer("3.0.0")}, {200, R"({"succeed": false})"}, {200, "not json"}}) {
    LocalHttpServer first, second;
    serve(first, status, body);
    serve(second, 200, goodAnswer("9.9.9"));
    const auto package = Catalog::resolve(HostArch::arm64, {first.base(), second.base()});
    EXPECT_EQ(package.version, "9.9.9") << body;
    EXPECT_EQ(package.resolvedFrom, "服务端 " + second.base() + "/device/v1/releases/latest");
    EXPECT_EQ(first.hits(kServicePath), 1);
    EXPECT_EQ(second.hits(kServicePath), 1);
  }
}

TEST(Catalog, UnreachableHostsGiveTheBuiltInPackage) {
  for (const HostArch arch : {HostArch::x64, HostArch::arm64}) {
    expectBuiltInPackage(Catalog::resolve(arch, {refusedHost(), refusedHost()}), arch);
    expectBuiltInPackage(Catalog::bakedPackage(arch), arch);
  }
  expectBuiltInPackage(Catalog::resolve(HostArch::x64, std::vector<std::string>{}), HostArch::x64);
}

TEST(Catalog, StopDuringAHangingRequestReturnsTheBuiltInPackageAtOnce) {
  LocalHttpServer first, second;
  first.route(kServicePath, {.hang = true});
  serve(second, 200, goodAnswer("9.9.9"));
  stop_source stop;
  auto resolved = std::async(std::launch::async, [&] {
    return Catalog::resolve(HostArch::arm64, {first.base(), second.base()}, stop.get_token());
  });
  const auto giveUp = Clock::now() + 10s;
  while (first.hits(kServicePath) == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(first.hits(kServicePath), 1);

  const auto stoppedAt = Clock::now();
  stop.request_stop();
  ASSERT_EQ(resolved.wait_for(3s), std::future_status::ready) << "still waiting for the hanging host";
  const auto package = resolved.get();
  EXPECT_LT(Clock::now() - stoppedAt, 2s);  // the request timeout is 8 s
  expectBuiltInPackage(package, HostArch::arm64);
  EXPECT_EQ(second.hits(kServicePath), 0);
}

TEST(Catalog, AlreadyStoppedResolutionAsksNoHost) {
  LocalHttpServer server;
  serve(server, 200, goodAnswer("9.9.9"));
  stop_source stop;
  stop.request_stop();
  expectBuiltInPackage(Catalog::resolve(HostArch::x64, {server.base()}, stop.get_token()), HostArch::x64);
  EXPECT_EQ(server.hits(kServicePath), 0);
}

TEST(CatalogError, DescriptionsAndUserTexts) {
  const auto mismatch = CatalogError::versionMismatch("2.0.32 ≠ 2.0.33");
  EXPECT_EQ(mismatch.kind(), CatalogError::Case::versionMismatch);
  EXPECT_STREQ(mismatch.what(), "安装包版本核对失败：2.0.32 ≠ 2.0.33");
  EXPECT_EQ(mismatch.userText(), (L10nText{LKey::errGeneric, {}}));

  const auto none = CatalogError::noDownloadSource();
  EXPECT_EQ(none.kind(), CatalogError::Case::noDownloadSource);
  EXPECT_EQ(none.errorDescription(),
            "没有拿到可用的安装包地址：服务端更新接口不可达，内置目录里的地址也全部无法访问。");
  EXPECT_EQ(none.userText(), (L10nText{LKey::errDownload, {}}));
  const UserFacingError& asBase = none;
  EXPECT_EQ(asBase.userText().key, LKey::errDownload);
}

}  // namespace
}  // namespace velmora
