/*
 * Checks that http::get refuses a body over its size cap, using a fresh local server for each
 * case. An answer that fits must come back whole, and one that does not must end in a
 * TransportError whose failure is tooLarge.
 */
#include <gtest/gtest.h>

#include "platform/Http.h"
#include "support/LocalHttpServer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;

constexpr std::int64_t kCap = 1000;

struct CapCase {
  const char* name;
  LocalHttpServer::Route route;
  bool fits;
};

// The cap holds for what a server announces and for what it sends, for any status.
TEST(HttpBodyCap, GetEndsAtItsCap) {
  // The cap is inclusive: 1000 bytes pass and 1001 fail, with or without an announced length.
  const CapCase cases[] = {
      {"exactly the cap", {.body = std::string(kCap, 'a')}, true},
      {"exactly the cap, chunked", {.body = std::string(kCap, 'a'), .withoutLength = true, .pieceSize = 100}, true},
      {"one byte more", {.body = std::string(kCap + 1, 'b')}, false},
      {"one byte more, chunked", {.body = std::string(kCap + 1, 'b'), .withoutLength = true, .pieceSize = 100}, false},
      {"an announced length past the cap, nothing sent", {.body = "", .announcedLength = 1'000'000'000}, false},
      {"an error status with a long body", {.status = 500, .body = std::string(5000, 'e')}, false},
      {"an endless body", {.body = std::string(4096, 'z'), .endless = true}, false},
  };
  for (const auto& c : cases) {
    LocalHttpServer server;
    server.route("/answer", c.route);
    try {
      const http::Reply reply = http::get(server.url("/answer"), 10s, kCap);
      // Reached only when get() returned, so a case that should not fit fails here; the handler
      // below catches the opposite mistake.
      EXPECT_TRUE(c.fits) << c.name << ": accepted";
      EXPECT_EQ(reply.body, c.route.body) << c.name;
    } catch (const http::TransportError& error) {
      EXPECT_FALSE(c.fits) << c.name << ": " << error.what();
      EXPECT_EQ(error.failure(), http::Failure::tooLarge) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace velmora
