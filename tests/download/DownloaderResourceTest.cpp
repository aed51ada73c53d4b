#include <gtest/gtest.h>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "support/LocalHttpServer.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

using testing::LocalHttpServer;

struct Ending {
  const char* name;
  LocalHttpServer::Route route;
  std::optional<std::int64_t> expectedSize;
};

// Unpacking runs right after the download while the downloader is still alive: by then the
// connection to the mirror, libcurl's wake-up descriptors and the file must all be closed.
TEST(DownloaderResources, NothingStaysOpenOnceTheOutcomeIsDelivered) {
  const Ending endings[] = {
      {"a complete download", {.body = testing::patternBytes(2'000'000)}, std::nullopt},
      {"an error status", {.status = 404, .body = "no such package"}, std::nullopt},
      {"a size mismatch", {.body = std::string(5000, 'm')}, 4000},
      {"a body past the promise",
       {.body = std::string(50'000, 'p'), .withoutLength = true, .pieceSize = 10'000},
       20'000},
  };
  for (const auto& ending : endings) {
    LocalHttpServer server;
    server.keepAlive(100);  // a connection curl could reuse, as a mirror's would be
    server.route("/p.tar.xz", ending.route);
    testing::TempDir temp;
    testing::ProgressLog log;
    Downloader downloader(log.handler());
    const auto before = testing::openDescriptorsBesides(server.port());
    try {
      downloader.download(testing::httpUrl(server.url("/p.tar.xz")), ending.expectedSize, temp.path());
    } catch (const DownloadError&) {
      // the outcome itself is tested elsewhere
    }
    EXPECT_EQ(testing::connectionsTo(server.port()), 0) << ending.name;
    EXPECT_EQ(testing::openDescriptorsBesides(server.port()), before) << ending.name;
  }
}

}  // namespace
}  // namespace velmora
