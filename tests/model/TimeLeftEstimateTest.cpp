#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "l10n/L.h"
#include "model/InstallerModel.h"
#include "model/TimeLeftEstimate.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = TimeLeftEstimate::Clock;

constexpr std::int64_t kTotal = 100'000'000;

// Readings every half second at `rate` bytes per second, from `at` on; the shown values.
struct Download {
  TimeLeftEstimate estimate;
  Clock::time_point at{};
  std::int64_t received = 0;
  std::vector<std::optional<int>> shown;

  void deliver(double rate, std::chrono::milliseconds lasting) {
    for (auto passed = 0ms; passed < lasting; passed += 500ms) {
      at += 500ms;
      received += static_cast<std::int64_t>(rate / 2);
      estimate.note(at, received, kTotal);
      shown.push_back(estimate.shown());
    }
  }
  double truth(double rate) const { return static_cast<double>(kTotal - received) / rate; }
};

TEST(TimeLeftEstimate, RoundsUpToFiveSecondsThenToWholeMinutes) {
  const std::vector<std::pair<double, int>> rows{{0.4, 5},   {5, 5},     {5.1, 10},  {61, 65},    {89, 90},
                                                 {89.9, 90}, {90, 120},  {120, 120}, {120.5, 180}, {3599, 3600}};
  for (const auto& [seconds, shown] : rows) EXPECT_EQ(TimeLeftEstimate::rounded(seconds), shown) << seconds;
}

// After a 10 s stall the value comes back only from the bytes that follow it, near the truth,
// instead of from an average that spans the stall.
TEST(TimeLeftEstimate, AfterAStallOnlyTheBytesThatFollowCount) {
  Download download;
  download.deliver(150'000, 10s);
  ASSERT_TRUE(download.estimate.shown());
  download.at += 10s;  // nothing arrives
  download.shown.clear();
  download.deliver(150'000, 8s);
  EXPECT_FALSE(download.shown.front()) << "a value left over from before the stall";
  ASSERT_TRUE(download.shown.back());
  for (const auto& value : download.shown) {
    if (!value) continue;
    const double truth = download.truth(150'000);
    EXPECT_GE(*value, truth / 2) << *value << " against " << truth;
    EXPECT_LE(*value, truth * 2) << *value << " against " << truth;
  }
}

// A link whose speed wobbles a little never sees the value go up, whichever way the
// rounding falls; one that really slows down does.
TEST(TimeLeftEstimate, NeverGoesUpUnlessTheLinkReallySlows) {
  Download steady;
  // Within a tenth of 1 MB/s, up and down every few seconds.
  for (int i = 0; i < 160; ++i) steady.deliver(1'000'000 * (1 + 0.1 * std::sin(i / 4.0)), 500ms);
  std::optional<int> last;
  for (const auto& value : steady.shown) {
    if (!value) continue;
    if (last) {
      EXPECT_LE(*value, *last);
    }
    last = value;
  }

  Download slowing;
  slowing.deliver(1'000'000, 10s);
  const int before = slowing.estimate.shown().value();
  slowing.deliver(400'000, 12s);
  EXPECT_GT(slowing.estimate.shown().value(), before);
}

TEST(TimeLeftEstimate, ARestartHidesWhatWasShown) {
  Download download;
  download.deliver(1'000'000, 6s);
  ASSERT_TRUE(download.estimate.shown());
  download.received = 0;
  download.shown.clear();
  download.deliver(1'000'000, 1s);
  EXPECT_FALSE(download.estimate.shown());
}

// The status line says 90 seconds as seconds; minutes begin where the estimate rounds to them.
TEST(TimeLeftEstimate, TheStatusLineNamesNinetySecondsAsSeconds) {
  InstallerModel model;
  model.setLang(Lang::en);
  model.setPhase(InstallPhase::Kind::downloading);
  for (const auto& [seconds, text] :
       std::vector<std::pair<int, std::string>>{{90, L::t(LKey::etaSeconds, Lang::en, {"90"})},
                                                {120, L::t(LKey::etaMinutes, Lang::en, {"2"})},
                                                {85, L::t(LKey::etaSeconds, Lang::en, {"85"})}}) {
    model.setSecondsLeft(seconds);
    const std::string status = model.statusText();
    EXPECT_EQ(status.substr(status.size() - text.size()), text) << status;
  }
}

}  // namespace
}  // namespace velmora
