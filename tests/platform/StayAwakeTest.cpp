#include "platform/StayAwake.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/BackgroundProgram.h"
#include "support/FakeLogind.h"

namespace velmora {
namespace {

using testing::BackgroundProgram;
using testing::FakeLogind;

TEST(StayAwake, AsksLogindForAnIdleBlockAndLetsGoWhenItGoes) {
  const FakeLogind logind;
  {
    const StayAwake awake("Installing Velmora", logind.address());
    EXPECT_TRUE(awake.holding());
    EXPECT_TRUE(logind.waitFor("inhibit 1 idle|Velmora Installer|Installing Velmora|block"));
    EXPECT_EQ(logind.reports(), std::vector<std::string>{"inhibit 1 idle|Velmora Installer|Installing Velmora|block"});
  }
  EXPECT_TRUE(logind.waitFor("released 1"));
}

TEST(StayAwake, ReleaseLetsGoAtOnceAndOnlyOnce) {
  const FakeLogind logind;
  StayAwake awake("Installing Velmora", logind.address());
  ASSERT_TRUE(logind.waitFor("inhibit 1 idle|Velmora Installer|Installing Velmora|block"));
  awake.release();
  EXPECT_FALSE(awake.holding());
  EXPECT_TRUE(logind.waitFor("released 1"));
  awake.release();
  EXPECT_EQ(logind.reports().size(), 2u);
}

TEST(StayAwake, AChildStartedWhileHeldDoesNotKeepTheComputerAwake) {
  const FakeLogind logind;
  std::optional<StayAwake> awake(std::in_place, "Installing Velmora", logind.address());
  ASSERT_TRUE(logind.waitFor("inhibit 1 idle|Velmora Installer|Installing Velmora|block"));
  // Like tar or the administrator's copy, started while the installer holds the inhibitor.
  BackgroundProgram child("/bin/sleep", {"600"});
  awake.reset();
  EXPECT_TRUE(logind.waitFor("released 1")) << "the child still holds the inhibitor";
}

TEST(StayAwake, HoldsNothingAndFailsNothingWhereNoInhibitorIsGranted) {
  const struct {
    const char* where;
    std::optional<FakeLogind::Answer> logind;  // nothing: no bus at all
  } cases[] = {
      {"logind refuses", FakeLogind::Answer::refuse},
      {"the bus has no logind", FakeLogind::Answer::absent},
      {"no bus answers", std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.where);
    std::optional<FakeLogind> logind;
    if (each.logind) logind.emplace(*each.logind);
    const std::string address = logind ? logind->address() : "unix:path=/nonexistent/velmora-bus";
    StayAwake awake("Installing Velmora", address);
    EXPECT_FALSE(awake.holding());
    awake.release();
    if (logind) {
      EXPECT_TRUE(logind->reports().empty());
    }
  }
}

}  // namespace
}  // namespace velmora
