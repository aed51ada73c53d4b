// Trace files that are FIFOs nobody reads (VELMORA_LOG, VELMORA_DL_TRACE): opening one for
// writing would wait for a reader for good, holding the trace lock that the signal watcher
// needs too. The self-test must run as without them, and a SIGTERM must still cancel it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "FaultWorld.h"
#include "install/InstallFixtures.h"
#include "support/BackgroundProgram.h"
#include "support/Eventually.h"
#include "support/RunProgram.h"

namespace velmora::faults {
namespace {

using namespace std::chrono_literals;

class FifoTrace : public ::testing::Test {
 protected:
  // A world whose trace files are one FIFO without a reader.
  std::map<std::string, std::optional<std::string>> environmentOf(const FaultWorld& world) {
    const fs::path fifo = world.root / "trace.fifo";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto environment = world.selfTestEnvironment();
    environment["VELMORA_LOG"] = fifo.string();
    environment["VELMORA_DL_TRACE"] = fifo.string();
    return environment;
  }

  static FaultRow row(std::vector<std::string> service) {
    return {.name = "FifoTrace",
            .package = [](const fs::path& archive, const fs::path&) { fixtures::makePackage(archive, {}); },
            .service = std::move(service)};
  }
};

TEST_F(FifoTrace, TheSelfTestInstallsAsWithoutThem) {
  FaultWorld world(row({}));
  testing::BackgroundProgram selfTest(testing::installerExe(), {"--selftest", "--install"},
                                      environmentOf(world));
  const testing::ProgramResult result = selfTest.waitAtMost(60s);
  ASSERT_FALSE(result.timedOut) << "still running:\n" << result.out;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<std::string> tail = reportTail(result.out);
  ASSERT_FALSE(tail.empty()) << result.out;
  EXPECT_EQ(tail.front().rfind("  quarantine  : ", 0), 0u) << tail.front();
  world.expectNothingLostOrLeft(true);
}

// The download hangs; the signal comes while the downloader traces into the FIFO.
TEST_F(FifoTrace, ASigtermStillCancelsTheSelfTest) {
  FaultWorld world(row({"--fault", "route=1,method=GET,hang"}));
  testing::BackgroundProgram selfTest(testing::installerExe(), {"--selftest", "--install"},
                                      environmentOf(world));
  const auto downloading = [&] { return selfTest.out().find("download      : start") != std::string::npos; };
  ASSERT_TRUE(testing::eventually(downloading, 30s)) << selfTest.out();
  selfTest.signal(SIGTERM);
  const testing::ProgramResult result = selfTest.waitAtMost(20s);
  ASSERT_FALSE(result.timedOut) << "still running after SIGTERM:\n" << result.out;
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  const std::vector<std::string> tail = reportTail(result.out);
  ASSERT_FALSE(tail.empty()) << result.out;
  EXPECT_EQ(tail.front().rfind("download      : CANCELLED", 0), 0u) << tail.front();
  world.expectNothingLostOrLeft(false);
}

}  // namespace
}  // namespace velmora::faults
