/*
 * Exercises http::Transfer and the get and head calls against servers that the tests start
 * themselves. A Transfer passes the response head to onResponse and then the body, in pieces, to
 * onData, and perform() reports how it ended in an Outcome. get and head return normally for any
 * HTTP status tested here and throw a TransportError when the exchange itself fails. Aborts come
 * from a second thread while a silent server keeps the client waiting, or before perform() is
 * called.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/Http.h"
#include "platform/StopToken.h"
#include "support/LocalHttpServer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

// One mebibyte, above the largest body routed here (100000 bytes), so the size cap plays no part
// in these tests.
constexpr std::int64_t kAnySize = 1 << 20;

TEST(Http, GetDeliversStatusAndBodyAlsoForErrors) {
  LocalHttpServer server;
  server.route("/ok", {.body = "hello"});
  server.route("/gone", {.status = 500, .body = R"({"succeed":true})"});
  const auto ok = http::get(server.url("/ok"), 5s, kAnySize);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  const auto gone = http::get(server.url("/gone"), 5s, kAnySize);
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, R"({"succeed":true})");
  EXPECT_EQ(http::get(server.url("/nothing-here"), 5s, kAnySize).status, 404);
}

TEST(Http, FollowsRedirectChainsAndReportsOnlyTheFinalResponse) {
  LocalHttpServer server;
  server.route("/a", {.status = 302, .redirectTo = "/b"});
  // The first hop is a bare path and this one a full URL, so both forms of Location are covered.
  server.route("/b", {.status = 301, .redirectTo = server.url("/c")});
  server.route("/c", {.body = "final"});
  http::Transfer transfer(server.url("/a"), {});
  std::vector<http::ResponseHead> heads;
  std::string body;
  transfer.onResponse = [&](const http::ResponseHead& head) {
    heads.push_back(head);
    return true;
  };
  transfer.onData = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  ASSERT_TRUE(transfer.perform().ok());
  // An assertion, since heads[0] is read next; a second entry would mean that a redirect was
  // reported as well.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(heads[0].contentLength, 5);
  EXPECT_EQ(heads[0].url, server.url("/c"));
  EXPECT_EQ(body, "final");
  EXPECT_EQ(http::head(server.url("/a"), 5s), 200);
}

TEST(Http, ARedirectToAnotherSchemeFails) {
  LocalHttpServer server;
  server.route("/a", {.status = 302, .redirectTo = "ftp://127.0.0.1/x"});
  server.route("/b", {.status = 302, .redirectTo = "file:///etc/passwd"});
  for (const char* path : {"/a", "/b"}) {
    try {
      http::get(server.url(path), 5s, kAnySize);
      ADD_FAILURE() << path << " was followed";
    } catch (const http::TransportError& error) {
      EXPECT_EQ(error.failure(), http::Failure::transport) << error.what();
    }
  }
}

TEST(Http, ContentLengthIsAbsentForChunkedBodies) {
  LocalHttpServer server;
  server.route("/chunked", {.body = std::string(5000, 'x'), .withoutLength = true, .pieceSize = 1000});
  http::Transfer transfer(server.url("/chunked"), {});
  // Starts at 0 and not empty, so finding nullopt afterwards proves that the callback ran and the
  // head carried no length.
  std::optional<std::int64_t> length = 0;
  std::size_t received = 0;
  transfer.onResponse = [&](const http::ResponseHead& head) {
    length = head.contentLength;
    return true;
  };
  transfer.onData = [&](const char*, std::size_t size) {
    received += size;
    return true;
  };
  ASSERT_TRUE(transfer.perform().ok());
  EXPECT_EQ(length, std::nullopt);
  EXPECT_EQ(received, 5000u);
}

TEST(Http, ACallbackCanStopTheTransfer) {
  LocalHttpServer server;
  server.route("/missing", {.status = 404, .body = "no such file"});
  http::Transfer transfer(server.url("/missing"), {});
  bool gotData = false;
  // The division keeps the status class: 404 / 100 is 4, so the callback returns false and the
  // transfer ends before the body.
  transfer.onResponse = [](const http::ResponseHead& head) { return head.status / 100 == 2; };
  // An assignment on purpose: it records the call and returns true.
  transfer.onData = [&](const char*, std::size_t) { return gotData = true; };
  EXPECT_EQ(transfer.perform().failure, http::Failure::stopped);
  EXPECT_FALSE(gotData);
}

TEST(Http, AbortFromAnotherThreadWakesASilentTransferAtOnce) {
  testing::SilentServer silent;
  http::Transfer transfer(silent.url("/x"), {});
  // The delay lets perform() reach its wait first. An abort at 300 ms leaves 600 ms until the
  // limit checked below, which a wake-up left to the one-second poll would miss.
  std::thread aborter([&] {
    std::this_thread::sleep_for(300ms);
    transfer.abort();
  });
  const auto start = Clock::now();
  const http::Outcome outcome = transfer.perform();
  const auto elapsed = Clock::now() - start;
  // Joined before the checks, because destroying a thread that is still joinable terminates the
  // program.
  aborter.join();
  EXPECT_EQ(outcome.failure, http::Failure::aborted);
  // The transfer polls at most once a second; being woken must not wait for that.
  EXPECT_LT(elapsed, 900ms);
}

TEST(Http, AbortBeforePerformEndsAtOnce) {
  LocalHttpServer server;
  server.route("/x", {.body = "x"});
  http::Transfer transfer(server.url("/x"), {});
  transfer.abort();
  // An abort is remembered, so it works even when perform() starts later; the hit count shows that
  // no request went out.
  EXPECT_EQ(transfer.perform().failure, http::Failure::aborted);
  EXPECT_EQ(server.hits("/x"), 0);
}

TEST(Http, AStopRequestAbortsGetAndHead) {
  testing::SilentServer silent;
  // The 30 s timeouts are far longer than the 200 ms before the stop, so a failure by timeout
  // cannot be mistaken for the abort.
  for (bool useHead : {false, true}) {
    stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    try {
      if (useHead) {
        http::head(silent.url("/x"), 30s, stop.get_token());
      } else {
        http::get(silent.url("/x"), 30s, kAnySize, stop.get_token());
      }
      ADD_FAILURE() << "no failure";
    } catch (const http::TransportError& error) {
      EXPECT_EQ(error.failure(), http::Failure::aborted);
    }
    // The exception is caught inside the loop body, so the join is reached in either case, while
    // the stop source the thread refers to still exists.
    stopper.join();
  }
}

TEST(Http, TimeoutsAndRefusedConnections) {
  LocalHttpServer server;
  // Ten pieces of one byte, 400 ms apart: the transfer keeps making progress, but each gap is
  // twice the idle timeout of 200 ms.
  server.route("/trickle", {.body = std::string(10, 'x'), .pieceSize = 1, .pieceGap = 400ms});
  {
    http::Options options;
    options.idleTimeout = 200ms;
    http::Transfer transfer(server.url("/trickle"), options);
    const auto outcome = transfer.perform();
    EXPECT_EQ(outcome.failure, http::Failure::timedOut) << outcome.message;
  }
  testing::SilentServer silent;
  try {
    // Here the limit is the time given to get(), with a server that does not answer.
    http::get(silent.url("/x"), 300ms, kAnySize);
    ADD_FAILURE() << "no timeout";
  } catch (const http::TransportError& error) {
    EXPECT_EQ(error.failure(), http::Failure::timedOut) << error.what();
  }
  try {
    // A refused connection counts as a transport failure, not as a timeout.
    http::get("http://127.0.0.1:" + std::to_string(testing::refusedPort()) + "/x", 5s, kAnySize);
    ADD_FAILURE() << "connected";
  } catch (const http::TransportError& error) {
    EXPECT_EQ(error.failure(), http::Failure::transport) << error.what();
  }
}

TEST(Http, SendsTheGivenHeaders) {
  LocalHttpServer server;
  server.route("/x", {.body = "x"});
  http::Options options;
  // Each entry is a complete header line, name and value together, as libcurl takes it.
  options.headers = {"User-Agent: VelmoraInstaller/1.0"};
  http::Transfer transfer(server.url("/x"), options);
  ASSERT_TRUE(transfer.perform().ok());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.at("User-Agent"), "VelmoraInstaller/1.0");
}

// Nothing a callback throws may unwind through libcurl's C code: it ends the transfer and
// comes back in the outcome, ready to be rethrown.
TEST(Http, AnExceptionInACallbackEndsTheTransferAsItsError) {
  LocalHttpServer server;
  // libcurl by default hands over at most 16 KB at a time, so this body needs several onData
  // calls. A count of exactly one therefore shows that the throwing call was the last.
  server.route("/x", {.body = std::string(100000, 'x')});
  enum class Where { response, data };
  const struct {
    std::string name;
    Where where;
    std::function<void()> raise;
    std::string message;
  } cases[] = {
      {"bad_alloc in onResponse", Where::response, [] { throw std::bad_alloc(); },
       "out of memory while handling the response"},
      {"runtime_error in onResponse", Where::response, [] { throw std::runtime_error("no room"); },
       "handling the response failed: no room"},
      {"bad_alloc in onData", Where::data, [] { throw std::bad_alloc(); },
       "out of memory while handling the response"},
      {"runtime_error in onData", Where::data, [] { throw std::runtime_error("disk gone"); },
       "handling the response failed: disk gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Transfer transfer(server.url("/x"), {});
    int dataCalls = 0;
    // The exception leaves before the return, so the callback gives no verdict of its own; the
    // transfer must end because of the throw.
    transfer.onResponse = [&](const http::ResponseHead&) {
      if (c.where == Where::response) c.raise();
      return true;
    };
    transfer.onData = [&](const char*, std::size_t) {
      ++dataCalls;
      if (c.where == Where::data) c.raise();
      return true;
    };
    http::Outcome outcome;
    ASSERT_NO_THROW(outcome = transfer.perform());
    EXPECT_EQ(outcome.failure, http::Failure::transport);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(dataCalls, c.where == Where::data ? 1 : 0) << "the transfer went on after the exception";
    ASSERT_TRUE(outcome.thrown);
    try {
      // Rethrowing shows that the original exception survived with its type. Neither type derives
      // from the other, so each handler accepts only its own cases.
      std::rethrow_exception(outcome.thrown);
    } catch (const std::bad_alloc&) {
      EXPECT_NE(c.name.find("bad_alloc"), std::string::npos);
    } catch (const std::runtime_error&) {
      EXPECT_NE(c.name.find("runtime_error"), std::string::npos);
    }
  }
  // An ordinary request afterwards shows that the ended transfers left the client and the server
  // usable.
  EXPECT_EQ(http::get(server.url("/x"), 5s, kAnySize).status, 200);
}

// libcurl refuses a header line over its limit with the code of a failed allocation.
TEST(Http, AResponseHeaderTooLargeIsReportedAsSuch) {
  LocalHttpServer server;
  // 300 KiB is three times the limit named in the message. The exact text matters because the
  // error code alone would read as a lack of memory.
  server.route("/big", {.body = "x", .headers = {{"X-Big", std::string(300 * 1024, 'a')}}});
  try {
    http::get(server.url("/big"), 5s, kAnySize);
    ADD_FAILURE() << "accepted";
  } catch (const http::TransportError& error) {
    EXPECT_EQ(error.failure(), http::Failure::transport);
    EXPECT_STREQ(error.what(), "the server sent a response header larger than libcurl accepts (100 KiB)");
  }
}

}  // namespace
}  // namespace velmora
