/*
 * Reorders the routes not yet used by what a probe run has learned since the start. It keeps the
 * run, asks it for answers that came after the recorded count, and ranks the remaining routes by
 * them. Routes before `from` never move.
 */
#include "probe/LateAnswers.h"

#include <algorithm>
#include <utility>

#include "probe/ProbeRun.h"

namespace velmora::MirrorProbe {

LateAnswers::LateAnswers(std::unique_ptr<ProbeRun> run, std::size_t endedAtStart,
                         std::vector<Mirror> answeredAtStart)
    : run_(std::move(run)), endedAtStart_(endedAtStart), answeredAtStart_(std::move(answeredAtStart)) {}

LateAnswers::~LateAnswers() = default;

// With `from` 1, routes A, B, C, D, C answered at the start, and D late in 0.2 s and B in 0.5 s,
// the order becomes A, C, D, B. Without late answers nothing moves.
void LateAnswers::reorder(std::vector<Mirror>& routes, std::size_t from) const {
  if (from >= routes.size()) return;
  std::vector<Probe> late = run_->answersAfter(endedAtStart_);
  if (late.empty()) return;
  std::stable_sort(late.begin(), late.end(), [](const Probe& a, const Probe& b) { return *a.seconds < *b.seconds; });
  // 0: answered at the start, 1 + n: the n-th fastest late answer, then the others.
  const auto rank = [&](const Mirror& route) -> std::size_t {
    if (std::find(answeredAtStart_.begin(), answeredAtStart_.end(), route) != answeredAtStart_.end()) return 0;
    const auto found =
        std::find_if(late.begin(), late.end(), [&](const Probe& probe) { return probe.mirror == route; });
    return found == late.end() ? late.size() + 1 : 1 + static_cast<std::size_t>(found - late.begin());
  };
  // Stable, so routes of equal rank keep their present order.
  std::stable_sort(routes.begin() + static_cast<std::ptrdiff_t>(from), routes.end(),
                   [&](const Mirror& a, const Mirror& b) { return rank(a) < rank(b); });
}

}  // namespace velmora::MirrorProbe
