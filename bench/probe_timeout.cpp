// How long probing takes when routes hang: up to eight probes run at once, so up to eight
// hanging routes cost about one timeout, not one each; a ninth waits for a free probe. Then how
// long the install's probe (with the start grace) waits at the installer's own 6 s timeout when
// one route hangs and one answers after 3 s.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "probe/MirrorProbe.h"
#include "support/LocalHttpServer.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTimeoutSeconds = 2.0;
constexpr int kRuns = 3;

Mirror route(const std::string& source, const std::string& url) { return {source, *parseHttpUrl(url)}; }

void measure(const char* scenario, const std::vector<Mirror>& mirrors, double timeoutSeconds = kTimeoutSeconds,
             std::optional<std::chrono::milliseconds> grace = std::nullopt) {
  std::vector<double> seconds;
  MirrorProbe::Result result;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    result = MirrorProbe::order(mirrors, timeoutSeconds, {}, grace);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-44s timeout %.1f s: median %.3f s (min %.3f, max %.3f) = %.2f timeouts; %s\n", scenario,
              timeoutSeconds, seconds[kRuns / 2], seconds.front(), seconds.back(),
              seconds[kRuns / 2] / timeoutSeconds, result.note.c_str());
}

}  // namespace

int main() {
  testing::LocalHttpServer server;
  server.route("/pkg", {});
  testing::SilentServer silent;

  std::vector<Mirror> oneHangs;
  for (int i = 0; i < 4; ++i) oneHangs.push_back(route("Fast" + std::to_string(i), server.url("/pkg")));
  oneHangs.push_back(route("Hangs", silent.url("/pkg")));
  measure("5 routes, 1 hangs until the timeout", oneHangs);

  std::vector<Mirror> allHang;
  for (int i = 0; i < 5; ++i) allHang.push_back(route("Hangs" + std::to_string(i), silent.url("/pkg")));
  measure("5 routes, all hang until the timeout", allHang);

  for (const std::size_t count : {MirrorProbe::kMaxConcurrentProbes, MirrorProbe::kMaxConcurrentProbes + 1}) {
    std::vector<Mirror> many;
    for (std::size_t i = 0; i < count; ++i) many.push_back(route("Hangs" + std::to_string(i), silent.url("/pkg")));
    measure((std::to_string(count) + " routes, all hang until the timeout").c_str(), many);
  }

  using namespace std::chrono_literals;
  server.route("/late", {.delay = 3000ms});
  const std::vector<Mirror> install{route("Hangs", silent.url("/pkg")), route("Late", server.url("/late")),
                                    route("Fast", server.url("/pkg"))};
  measure("3 routes, 1 hangs, 1 after 3 s, waiting for all", install, MirrorProbe::kStandardTimeoutSeconds);
  measure("the same with the start grace", install, MirrorProbe::kStandardTimeoutSeconds, MirrorProbe::kStartGrace);
  return 0;
}
