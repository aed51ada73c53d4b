/*
 * Ranks download routes by how fast each answers a HEAD request. Both entry points start a
 * ProbeRun, wait on it, take a snapshot and pass it to ranked(), which puts the answering routes
 * in front. order() ends the run before it returns, whereas orderEarly() can hand a run that is
 * still going to LateAnswers. Lists of fewer than two routes and a requested stop bypass the
 * ranking.
 */
#include "probe/MirrorProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Http.h"
#include "platform/StopToken.h"
#include "probe/ProbeRun.h"

namespace velmora::MirrorProbe {
namespace {

http::Millis requestTimeout(double seconds) {
  // A zero limit would mean none at all to the HTTP layer.
  return http::Millis(std::max<long long>(1, std::llround(std::ceil(seconds * 1000.0))));
}

// Gives back the caller's order; a snapshot would list failed routes in the order they failed.
Result noAnswer(const std::vector<Mirror>& mirrors) {
  return {mirrors, std::nullopt, "两个源都不通，按原始顺序尝试", std::nullopt};
}

Result fewerThanTwo(const std::vector<Mirror>& mirrors) {
  std::optional<Mirror> first;
  if (!mirrors.empty()) first = mirrors.front();
  return {mirrors, first, "只有一个下载源", std::nullopt};
}

// Answering routes fastest first, then the others in the order of `probes`.
Result ranked(const std::vector<Mirror>& mirrors, std::vector<Probe> probes) {
  std::vector<Probe> answering;
  std::vector<Probe> silent;
  for (auto& probe : probes) (probe.seconds ? answering : silent).push_back(std::move(probe));
  if (answering.empty()) return noAnswer(mirrors);
  std::stable_sort(answering.begin(), answering.end(),
                   [](const Probe& a, const Probe& b) { return *a.seconds < *b.seconds; });

  Result result;
  for (const auto& probe : answering) result.mirrors.push_back(probe.mirror);
  for (const auto& probe : silent) result.mirrors.push_back(probe.mirror);
  result.winner = answering.front().mirror;
  result.answered = answering.size();
  result.fastestMillis = millisFromSeconds(*answering.front().seconds);
  result.note = result.winner->source + " 最快 " + std::to_string(*result.fastestMillis) + " ms";
  return result;
}

}  // namespace

std::int64_t millisFromSeconds(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

Result order(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop,
             std::optional<std::chrono::milliseconds> grace) {
  if (mirrors.size() < 2) return fewerThanTwo(mirrors);
  ProbeRun run(mirrors, requestTimeout(timeoutSeconds), stop);
  run.wait(grace);
  // After a grace some requests may still be running. Cutting them short lets the second wait,
  // which joins the workers, return without sitting out their time limit.
  run.cutShort();
  run.wait(std::nullopt);
  // A probe that answered before the stop does not count: stopping means no route was chosen.
  if (stop.stop_requested()) return noAnswer(mirrors);
  return ranked(mirrors, run.snapshot().probes);
}

EarlyStart orderEarly(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop,
                      std::chrono::milliseconds grace) {
  if (mirrors.size() < 2) return {fewerThanTwo(mirrors), nullptr};
  auto run = std::make_unique<ProbeRun>(mirrors, requestTimeout(timeoutSeconds), stop);
  run->wait(grace);
  if (stop.stop_requested()) return {noAnswer(mirrors), nullptr};
  ProbeRun::Snapshot start = run->snapshot();
  // Ranking and count come from one snapshot. With five routes, three ended and two answered,
  // LateAnswers gets the count 3 and two routes, and whatever ends fourth counts as late.
  const std::size_t ended = start.ended;
  Result result = ranked(mirrors, std::move(start.probes));
  // Leaving here destroys the run, which stops and joins its workers.
  if (result.answered == 0 || ended == mirrors.size()) return {std::move(result), nullptr};
  std::vector<Mirror> answered(result.mirrors.begin(),
                               result.mirrors.begin() + static_cast<std::ptrdiff_t>(result.answered));
  auto late = std::make_unique<LateAnswers>(std::move(run), ended, std::move(answered));
  return {std::move(result), std::move(late)};
}

}  // namespace velmora::MirrorProbe
