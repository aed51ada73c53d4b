#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/Downloader.h"
#include "download/PartialPackage.h"
#include "platform/BlockChannel.h"
#include "platform/StopToken.h"
#include "support/LocalHttpServer.h"
#include "support/OpenDescriptors.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "platform/Cancelled.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LocalHttpServer;

constexpr std::size_t kBodySize = 1'000'000;

// How a server can behave while the download is cancelled or times out.
struct ServerManner {
  const char* name;
  std::string path;
  LocalHttpServer::Route route;
};

std::vector<ServerManner> slowServers() {
  const std::string body(kBodySize, 'b');
  return {
      {"sends slowly", "/slow.tar.xz", {.body = body, .pieceSize = 20'000, .pieceGap = 100ms}},
      {"stalls after the headers", "/stalls.tar.xz", {.body = body, .pieceSize = 20'000, .pieceGap = 60s}},
      {"never answers", "/silent.tar.xz", {.hang = true}},
  };
}

class DownloaderCancelTest : public ::testing::Test {
 protected:
  HttpUrl url(const std::string& path) const { return testing::httpUrl(server_.url(path)); }

  std::future<DownloadedFile> startDownload(Downloader& downloader, const std::string& path,
                                            stop_token stop = {}) {
    return std::async(std::launch::async, [&downloader, this, path, stop] {
      return downloader.download(url(path), std::nullopt, work_, stop);
    });
  }

  // Waits until the request reached the server and the transfer had a moment to get going.
  void waitForRequest(const std::string& path) {
    const auto giveUp = Clock::now() + 10s;
    while (server_.hits(path) == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server_.hits(path), 1);
    std::this_thread::sleep_for(300ms);
  }

  template <class Call>
  static void expectCancelled(Call&& call) {
    try {
      call();
      ADD_FAILURE() << "the download succeeded";
    } catch (const Cancelled& cancelled) {
      EXPECT_STREQ(cancelled.what(), "已取消下载。");
    }
  }

  LocalHttpServer server_;
  testing::TempDir temp_;
  std::filesystem::path work_ = temp_ / "work";
  testing::ProgressLog log_;
};

TEST_F(DownloaderCancelTest, CancelBeforeTheCallTouchesNeitherDiskNorNetwork) {
  server_.route("/p.tar.xz", {.body = "x"});
  Downloader downloader(log_.handler());
  downloader.cancel();
  expectCancelled([&] { downloader.download(url("/p.tar.xz"), 10, work_); });
  EXPECT_FALSE(std::filesystem::exists(work_));
  EXPECT_EQ(server_.hits("/p.tar.xz"), 0);
}

TEST_F(DownloaderCancelTest, CancelBetweenCreatingAndStartingTheTransferNeverStartsIt) {
  server_.route("/p.tar.xz", {.body = "x"});
  const auto traceFile = temp_ / "dl.trace";
  testing::ScopedEnvironment trace("VELMORA_DL_TRACE", traceFile.string());
  Downloader* self = nullptr;
  Downloader downloader(log_.handler(), {.afterTaskCreated = [&self] { self->cancel(); }});
  self = &downloader;
  expectCancelled([&] { downloader.download(url("/p.tar.xz"), std::nullopt, work_); });
  EXPECT_EQ(server_.hits("/p.tar.xz"), 0);
  EXPECT_EQ(std::filesystem::file_size(work_ / "p.tar.xz"), 0u);
  std::vector<std::string> messages;
  for (const auto& line : testing::splitLines(testing::readFile(traceFile))) {
    const std::string text = testing::withoutTimestamp(line);
    messages.push_back(text.substr(text.find("] ") + 2));
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], "createTask ok");
}

// cancel() must stop the transfer at once, also while the server sends nothing: the call
// returns and the downloader can be destroyed (which waits for its thread) without delay.
TEST_F(DownloaderCancelTest, CancelDuringTheTransferEndsItAtOnce) {
  for (const auto& [manner, path, route] : slowServers()) {
    SCOPED_TRACE(manner);
    server_.route(path, route);
    std::optional<Downloader> downloader(std::in_place, log_.handler());
    auto outcome = startDownload(*downloader, path);
    waitForRequest(path);

    const auto cancelledAt = Clock::now();
    downloader->cancel();
    downloader->cancel();  // twice: no effect beyond the first
    ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
    downloader.reset();
    EXPECT_LT(Clock::now() - cancelledAt, 700ms);
    expectCancelled([&] { outcome.get(); });
    EXPECT_LT(std::filesystem::file_size(work_ / path.substr(1)), kBodySize);
  }
}

// Cancel races a fast transfer at varying moments, often while a chunk is being written:
// the outcome is either the whole file with its digest or a cancellation, never a mixture.
TEST_F(DownloaderCancelTest, CancelAtAnyMomentGivesOneConsistentOutcome) {
  const std::string body = testing::patternBytes(4 * 1024 * 1024);
  server_.route("/fast.tar.xz", {.body = body});
  int cancelled = 0;
  for (int round = 0; round < 20; ++round) {
    std::optional<Downloader> downloader(std::in_place, log_.handler());
    auto outcome = startDownload(*downloader, "/fast.tar.xz");
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    downloader->cancel();
    try {
      const DownloadedFile file = outcome.get();
      EXPECT_EQ(file.sha256, testing::sha256sumOf(file.file));
    } catch (const Cancelled&) {
      ++cancelled;
    }
    downloader.reset();
  }
  EXPECT_GT(cancelled, 0);
}

// The model may destroy a cancelled downloader on the GUI thread while its transfer is still
// winding down: that must not wait for the server, and no connection may stay behind.
TEST_F(DownloaderCancelTest, ACancelledDownloaderIsDestroyedPromptly) {
  testing::SilentServer silent;
  server_.route("/stalls.tar.xz", slowServers()[1].route);
  const std::pair<const char*, std::string> servers[] = {
      {"TLS handshake never answered", "https://127.0.0.1:" + std::to_string(silent.port()) + "/p.tar.xz"},
      {"connection accepted, nothing sent", silent.url("/p.tar.xz")},
      {"body stalls", server_.url("/stalls.tar.xz")},
  };
  for (const auto& [manner, target] : servers) {
    SCOPED_TRACE(manner);
    const int port = std::stoi(target.substr(target.rfind(':') + 1));
    std::optional<Downloader> downloader(std::in_place, log_.handler());
    auto outcome = std::async(std::launch::async, [&downloader, this, url = testing::httpUrl(target)] {
      return downloader->download(url, std::nullopt, work_);
    });
    const auto giveUp = Clock::now() + 10s;
    while (testing::connectionsTo(port) == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(testing::connectionsTo(port), 1);
    std::this_thread::sleep_for(200ms);

    downloader->cancel();
    const auto cancelledAt = Clock::now();
    downloader.reset();
    EXPECT_LT(Clock::now() - cancelledAt, 700ms);
    expectCancelled([&] { outcome.get(); });
    EXPECT_EQ(testing::connectionsTo(port), 0);
  }
}

TEST_F(DownloaderCancelTest, CancelAfterTheOutcomeChangesNothing) {
  server_.route("/p.tar.xz", {.body = "complete"});
  Downloader downloader(log_.handler());
  const auto result = downloader.download(url("/p.tar.xz"), std::nullopt, work_);
  downloader.cancel();
  downloader.cancel();
  EXPECT_EQ(testing::readFile(result.file), "complete");
  EXPECT_EQ(result.sha256, testing::sha256sumOf(result.file));
}

// The transfer has ended and its last report is being made when the cancel comes: the file is
// complete and hashed, and that is the outcome.
TEST_F(DownloaderCancelTest, ACancelAfterTheTransferHasEndedDoesNotUndoIt) {
  const std::string body(1000, 'd');
  server_.route("/small.tar.xz", {.body = body});
  Downloader* self = nullptr;
  // The body arrives long before the first timed report (a quarter second after the
  // downloader is made) is due: the only report is the last one, given once the transfer has
  // ended. A build slow enough to pass that mark proves nothing and says so.
  bool tooSlow = false;
  const auto made = std::chrono::steady_clock::now();
  Downloader downloader([&](const DownloadProgress& progress) {
    if (!progress.total || progress.received != *progress.total) return;
    if (std::chrono::steady_clock::now() - made >= 250ms) {
      tooSlow = true;
      return;
    }
    self->cancel();
  });
  self = &downloader;
  const DownloadedFile file = downloader.download(url("/small.tar.xz"), std::nullopt, work_);
  if (tooSlow) GTEST_SKIP() << "the body came after the first timed report was due";
  EXPECT_EQ(file.sha256, testing::sha256sumOf(file.file));
  EXPECT_EQ(std::filesystem::file_size(file.file), body.size());
}

TEST_F(DownloaderCancelTest, AStopRequestCancelsThroughTheTrace) {
  const ServerManner slow = slowServers()[0];
  server_.route(slow.path, slow.route);
  const auto traceFile = temp_ / "dl.trace";
  testing::ScopedEnvironment trace("VELMORA_DL_TRACE", traceFile.string());
  stop_source stop;
  Downloader downloader(log_.handler());
  auto outcome = startDownload(downloader, slow.path, stop.get_token());
  waitForRequest(slow.path);
  stop.request_stop();
  ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
  expectCancelled([&] { outcome.get(); });
  const std::string text = testing::readFile(traceFile);
  EXPECT_NE(text.find("] onCancel\n"), std::string::npos) << text;
}

TEST_F(DownloaderCancelTest, AnAlreadyStoppedTokenCancelsBeforeTheRequest) {
  server_.route("/p.tar.xz", {.body = "x"});
  stop_source stop;
  stop.request_stop();
  Downloader downloader(log_.handler());
  expectCancelled([&] { downloader.download(url("/p.tar.xz"), std::nullopt, work_, stop.get_token()); });
  EXPECT_EQ(server_.hits("/p.tar.xz"), 0);
}

// The idle limit (short here) ends a stalled transfer; the total limit a slow one that no speed
// floor holds.
TEST_F(DownloaderCancelTest, TimeLimitsEndTheTransferAsANetworkError) {
  const auto servers = slowServers();
  const std::pair<ServerManner, DownloaderSettings> cases[] = {
      {servers[1], {.idleTimeout = 400ms}},
      {servers[2], {.idleTimeout = 400ms}},
      {servers[0], {.totalTimeout = 600ms, .lowSpeedBytesPerSecond = 0}},
  };
  for (const auto& [server, settings] : cases) {
    SCOPED_TRACE(server.name);
    server_.route(server.path, server.route);
    Downloader downloader(log_.handler(), settings);
    const auto start = Clock::now();
    try {
      downloader.download(url(server.path), std::nullopt, work_);
      ADD_FAILURE() << "the download succeeded";
    } catch (const DownloadError& error) {
      EXPECT_NE(error.as<DownloadError::Network>(), nullptr) << error.what();
    }
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

// The writer waits for a block while a reader of the package holds every one (here: a follower
// that never reads): a stop, which the window asks for from its own thread, returns at once
// instead of waiting for that write, and the download ends cancelled once the reader lets go.
TEST_F(DownloaderCancelTest, AStopNeverWaitsForAWriteThatWaitsForItsReaders) {
  const std::string body = testing::patternBytes(12u << 20);
  server_.route("/big.tar.xz", {.body = body});
  std::filesystem::create_directories(work_);
  PartialPackage partial(work_ / "big.tar.xz");
  auto follower = std::make_shared<BlockChannel>();
  partial.follow(follower);
  Downloader downloader(nullptr);
  stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return downloader.download(url("/big.tar.xz"), static_cast<std::int64_t>(body.size()), partial, stop.get_token());
  });
  const auto giveUp = Clock::now() + 20s;
  while (server_.hits("/big.tar.xz") == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  // Loopback brings the eight blocks' worth in a moment; the writer then waits for a ninth.
  std::this_thread::sleep_for(500ms);
  auto stopping = std::async(std::launch::async, [&] { stop.request_stop(); });
  const bool returned = stopping.wait_for(10s) == std::future_status::ready;
  follower->drop();
  EXPECT_TRUE(returned) << "the stop waited for the write";
  EXPECT_THROW(run.get(), Cancelled);
}

}  // namespace
}  // namespace velmora
