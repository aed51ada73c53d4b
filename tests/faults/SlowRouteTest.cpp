// The matrix's rows whose guard is a time limit of the downloader: nothing for 30 s, or less
// than 1000 bytes a second for 60 s, ends a route. At the installer's own limits each row
// would take a minute or more, so they run here, in this process, through the route loop that
// the window and the self-test share, with a downloader whose limits are a second or two.
#include <gtest/gtest.h>

#include <future>

#include "PackageMaker.h"
#include "download/RouteLoop.h"
#include "l10n/ErrorText.h"
#include "platform/StopToken.h"
#include "release-service/ServiceUnderTest.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SlowRoute {
  std::string name;
  std::string fault;  // what route 1 does to a GET
  DownloaderSettings settings;
  std::string failure;  // route 1's failure description begins so
};

void PrintTo(const SlowRoute& row, std::ostream* out) { *out << row.name; }

// clang-format off
const SlowRoute kSlowRoutes[] = {
    {"HangBeforeTheHeaders", "hang", {.idleTimeout = 1s},
     "网络连接失败：timed out: no data for 1000 ms"},
    {"HangMidBody", "hang-after=100", {.idleTimeout = 1s},
     "网络连接失败：timed out: no data for 1000 ms"},
    // A trickle that is never idle for long: the package would take six seconds at 200 B/s.
    {"SlowBodyUnderTheIdleLimit", "rate=200", {.lowSpeedBytesPerSecond = 1000, .lowSpeedWindow = 2s},
     "网络连接失败：Operation too slow"},
};
// clang-format on

class SlowRoutes : public ::testing::TestWithParam<SlowRoute> {};

TEST_P(SlowRoutes, EndTheRouteAsANetworkErrorAndTheNextRouteDelivers) {
  const SlowRoute& row = GetParam();
  testing::TempDir root;
  fs::create_directories(root / "packages");
  const fs::path package = root / "packages" / "Velmora-2.0.33-universal.tar.xz";
  fixtures::makePackage(package, {});
  const std::string digest = testing::sha256sum(package);
  testing::ServiceUnderTest service(root / "packages", {"--routes", "2", "--fault", "route=1,method=GET," + row.fault});
  std::vector<Mirror> routes;
  for (int route : {1, 2}) {
    routes.push_back({"Route " + std::to_string(route),
                      *parseHttpUrl(service.topology().packageUrl(route, package.filename().string()))});
  }

  std::vector<std::string> failures;
  RouteLoop::Hooks hooks;
  hooks.beginRoute = [&](std::size_t, const Mirror&) { return std::make_shared<Downloader>(nullptr, row.settings); };
  hooks.routeFailed = [&](std::size_t number, const Mirror&, std::exception_ptr error) {
    failures.push_back(std::to_string(number) + " " + describeError(error).description);
  };
  stop_source stop;
  auto downloading = std::async(std::launch::async, [&] {
    return RouteLoop::download(routes, {static_cast<std::int64_t>(fs::file_size(package)), digest}, root / "work",
                               hooks, stop.get_token());
  });
  if (downloading.wait_for(60s) != std::future_status::ready) {
    stop.request_stop();
    downloading.wait();
    FAIL() << "route 1 was never given up";
  }
  const std::optional<DownloadedFile> file = downloading.get();

  ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
  EXPECT_EQ(failures[0].rfind("1 " + row.failure, 0), 0u) << failures[0];
  ASSERT_TRUE(file) << "route 2 did not deliver";
  EXPECT_EQ(file->sha256, digest);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SlowRoutes, ::testing::ValuesIn(kSlowRoutes),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
