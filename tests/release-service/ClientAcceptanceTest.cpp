// The service as our own installer code sees it: the release answer accepted by the catalog,
// the routes probed and downloaded by the installer's probe and downloader.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "PackageMaker.h"
#include "ServiceUnderTest.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogError.h"
#include "catalog/ReleaseService.h"
#include "download/Downloader.h"
#include "probe/MirrorProbe.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ServiceUnderTest;
using testing::TempDir;

// What the test itself knows about a package it made, to hold against what the service says about
// it.
struct Package {
  fs::path file;
  std::string sha256;
};

// Real packages made with the package maker: one per architecture, and an older one.
class ReleaseServiceWithClient : public ::testing::Test {
 protected:
  // The file name is independent of the recipe, so callers must pass a name that agrees with the
  // architecture and version they ask for.
  Package make(const std::string& name, fixtures::Architectures arch, const std::string& version) {
    fixtures::PackageRecipe recipe;
    recipe.bundle.executable.architectures = arch;
    recipe.bundle.version = version;
    const fs::path file = dir_ / name;
    fixtures::makePackage(file, recipe);
    // The digest is read from the finished file, so it must come after makePackage.
    return {file, testing::sha256sum(file)};
  }

  // The folder handed to the service. As a fixture member it outlives the service, which is a
  // local of the test body.
  TempDir dir_;
};

// The file is the name that must end the URL on all three routes for this architecture.
struct ArchCase {
  HostArch arch;
  std::string file;
};

void PrintTo(const ArchCase& c, std::ostream* os) { *os << rawValue(c.arch); }

class ReleaseAnswerPerArch : public ReleaseServiceWithClient,
                             public ::testing::WithParamInterface<ArchCase> {};

TEST_P(ReleaseAnswerPerArch, OurClientResolvesTheNewestPackageWithEveryRoute) {
  // An older x64 package lies beside the newer one, so the x64 case fails if the service offers
  // 2.0.9 instead of 2.1.0.
  make("Velmora-2.0.9-x64.tar.xz", fixtures::Architectures::x86_64, "2.0.9");
  const Package arm = make("Velmora-2.1.0-arm64.tar.xz", fixtures::Architectures::arm64, "2.1.0");
  const Package x64 = make("Velmora-2.1.0-x64.tar.xz", fixtures::Architectures::x86_64, "2.1.0");
  const Package& wanted = GetParam().arch == HostArch::arm64 ? arm : x64;
  // Only route 3 gets a label. Route 2 therefore shows up as "Route 2", and "backup MIRROR" comes
  // out of the client as "Backup Mirror".
  ServiceUnderTest service(dir_.path(), {"--routes", "3", "--label", "3=backup MIRROR"});

  const ResolvedPackage package =
      ReleaseService::fetchFromService(service.serviceBase(), GetParam().arch);
  EXPECT_EQ(package.version, "2.1.0");
  EXPECT_EQ(package.arch, GetParam().arch);
  EXPECT_EQ(package.expectedSize, static_cast<std::int64_t>(fs::file_size(wanted.file)));
  EXPECT_EQ(package.sha256, wanted.sha256);
  const auto& routes = service.topology().routes;
  const std::string path = "/packages/" + GetParam().file;
  // ASSERT guards the indexing that follows; with fewer than three mirrors the test stops here.
  ASSERT_EQ(package.mirrors.size(), 3u);
  EXPECT_EQ(package.mirrors[0].source, "GitHub");  // the client's name for a primary URL
  EXPECT_EQ(package.mirrors[0].url.text, routes[0].base + path);
  EXPECT_EQ(package.mirrors[1].source, "Route 2");
  EXPECT_EQ(package.mirrors[1].url.text, routes[1].base + path);
  EXPECT_EQ(package.mirrors[2].source, "Backup Mirror");
  EXPECT_EQ(package.mirrors[2].url.text, routes[2].base + path);

  // The same service is now asked through the catalog. The check of resolvedFrom proves that the
  // answer came from the service and not from the baked package the catalog falls back to.
  const ResolvedPackage resolved = Catalog::resolve(GetParam().arch, {service.serviceBase()});
  EXPECT_EQ(resolved.resolvedFrom,
            "服务端 " + service.serviceBase() + "/device/v1/releases/latest");
  EXPECT_EQ(resolved.mirrors, package.mirrors);
  EXPECT_EQ(resolved.sha256, package.sha256);

  // Every route probes as answering and delivers the very bytes the answer describes.
  const MirrorProbe::Result probe = MirrorProbe::order(package.mirrors, 10.0);
  // The probe's note is printed on failure, since a missing winner alone does not tell why.
  EXPECT_TRUE(probe.winner.has_value()) << probe.note;
  EXPECT_EQ(probe.mirrors.size(), 3u);
  // Goes over the routes of the answer, not just the winner, so a route that probes well but
  // delivers other bytes is still caught.
  for (const Mirror& route : package.mirrors) {
    // A fresh folder per route keeps an earlier route's file from passing for this one's.
    TempDir into;
    Downloader downloader([](const DownloadProgress&) {});
    const DownloadedFile got = downloader.download(route.url, package.expectedSize, into.path());
    EXPECT_EQ(got.sha256, wanted.sha256) << route.source;
    EXPECT_EQ(fs::file_size(got.file), fs::file_size(wanted.file)) << route.source;
  }
}

INSTANTIATE_TEST_SUITE_P(Archs, ReleaseAnswerPerArch,
                         ::testing::Values(ArchCase{HostArch::arm64, "Velmora-2.1.0-arm64.tar.xz"},
                                           ArchCase{HostArch::x64, "Velmora-2.1.0-x64.tar.xz"}));

TEST_F(ReleaseServiceWithClient, AnArchitectureWithoutPackageIsRefusedAndTheCatalogFallsBack) {
  make("Velmora-2.1.0-x64.tar.xz", fixtures::Architectures::x86_64, "2.1.0");
  ServiceUnderTest service(dir_.path());
  // fetchFromService reports the refusal by throwing. FAIL only returns from the test, so the
  // catch below does not swallow it.
  try {
    ReleaseService::fetchFromService(service.serviceBase(), HostArch::arm64);
    FAIL() << "an answer for arm64 was accepted";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.kind(), CatalogError::Case::noDownloadSource);
  }
  // The catalog does not pass the same refusal on to its caller: it answers with the package baked
  // in for that architecture.
  EXPECT_EQ(Catalog::resolve(HostArch::arm64, {service.serviceBase()}),
            Catalog::bakedPackage(HostArch::arm64));
}

TEST_F(ReleaseServiceWithClient, APackageAddedWhileRunningIsOfferedWithItsOwnDigest) {
  make("Velmora-2.1.0-x64.tar.xz", fixtures::Architectures::x86_64, "2.1.0");
  ServiceUnderTest service(dir_.path());
  // Made after the service has started, so a list of packages or digests taken once at start would
  // still offer 2.1.0.
  const Package newer = make("Velmora-2.2.0-x64.tar.xz", fixtures::Architectures::x86_64, "2.2.0");
  const ResolvedPackage package =
      ReleaseService::fetchFromService(service.serviceBase(), HostArch::x64);
  EXPECT_EQ(package.version, "2.2.0");
  EXPECT_EQ(package.sha256, newer.sha256);
}

}  // namespace
}  // namespace velmora
