#include <gtest/gtest.h>

#include <cstdlib>

#include <ctime>
#include <optional>
#include <string>

#include "download/DownloadTestSupport.h"
#include "support/LocalHttpServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace velmora {
namespace {

using testing::httpDate;
using testing::LocalHttpServer;

std::string isoDay(std::time_t at) {
  std::tm day{};
  localtime_r(&at, &day);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

// The certificate (valid for two days) is expired by a clock a year ahead: with a server's Date
// to compare with, that is the clock's fault; without one, the certificate's.
// This process's sanitizer options with the check of the runtime's place in the preload list
// off, which a preloaded libfaketime would fail.
std::string asanOptionsForPreload() {
  const char* own = std::getenv("ASAN_OPTIONS");
  return std::string(own ? own : "") + (own && *own ? ":" : "") + "verify_asan_link_order=0";
}

TEST(WrongClock, ACertificatePastItsDatesByAClockAYearAheadNamesTheClock) {
  testing::TestCertificate certificate;
  LocalHttpServer tls{certificate};
  tls.route("/Velmora.tar.xz", {.body = testing::patternBytes(1000)});
  const std::time_t now = std::time(nullptr);
  LocalHttpServer plain;
  plain.route("/probe", {.headers = {{"Date", httpDate(now)}}});
  testing::TempDir folder;

  struct Case {
    const char* name;
    std::string headUrl;
    std::string expected;
  };
  const Case cases[] = {
      {"a server said the date",
       plain.url("/probe"),
       "Your computer's clock is set to " + isoDay(now + 365 * 24 * 3600) + "; the server says " + isoDay(now) +
           ". Set the date and time, then try again."},
      {"no server said the date", "-",
       "The certificate of 127.0.0.1 is not valid today. Check the date and time of this Mac, then try again."},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const testing::ProgramResult result =
        testing::runProgram("/usr/bin/faketime", {"-f", "+365d", VELMORA_CLOCKED_FETCH, each.headUrl, tls.url("/Velmora.tar.xz"),
                                                  certificate.certificateFile().string(), folder.path().string()},
                            {{"https_proxy", std::nullopt}, {"http_proxy", std::nullopt}, {"all_proxy", std::nullopt},
                             // Under AddressSanitizer libfaketime comes first in the preload list.
                             {"ASAN_OPTIONS", asanOptionsForPreload()}});
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_NE(result.out.find(each.expected), std::string::npos) << result.out << result.err;
  }
  // Nothing reached the server the certificate was not believed for.
  EXPECT_TRUE(tls.requests().empty());
}

}  // namespace
}  // namespace velmora
