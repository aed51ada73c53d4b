#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "catalog/Mirror.h"

namespace velmora::MirrorProbe {

class ProbeRun;

// The probes that were still running when the download started, going on meanwhile up to their
// time limit: a route that answers late may still be worth more than one that has not answered.
class LateAnswers {
 public:
  // `run`'s first `endedAtStart` probes were known at the start, when `answeredAtStart` had
  // answered.
  LateAnswers(std::unique_ptr<ProbeRun> run, std::size_t endedAtStart, std::vector<Mirror> answeredAtStart);
  // Cuts the probes still running short and waits for their threads.
  ~LateAnswers();
  LateAnswers(const LateAnswers&) = delete;
  LateAnswers& operator=(const LateAnswers&) = delete;

  // Reorders the routes from `from` on (those not tried yet): the routes that answered at the
  // start keep their places, then come the routes that answered since, fastest first, then the
  // others in the order they had.
  void reorder(std::vector<Mirror>& routes, std::size_t from) const;

 private:
  std::unique_ptr<ProbeRun> run_;
  std::size_t endedAtStart_;
  std::vector<Mirror> answeredAtStart_;
};

}  // namespace velmora::MirrorProbe
