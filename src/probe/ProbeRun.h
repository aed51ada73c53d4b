#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "catalog/Mirror.h"
#include "platform/StopToken.h"

namespace velmora::MirrorProbe {

struct Probe {
  Mirror mirror;
  std::optional<double> seconds;  // absent when the route did not answer acceptably
};

// The HEAD probes of one list of routes, on threads of their own: up to kMaxConcurrentProbes at
// a time, each worker taking the next route as it becomes free, so that a short list is probed
// all at once and a long one never costs a thread per route. A status of 200-399 counts as an
// answer. The caller's stop cuts every probe short.
class ProbeRun {
 public:
  ProbeRun(const std::vector<Mirror>& mirrors, std::chrono::milliseconds timeout, stop_token stop);
  // Cuts the probes still running short and joins every worker.
  ~ProbeRun();
  ProbeRun(const ProbeRun&) = delete;
  ProbeRun& operator=(const ProbeRun&) = delete;

  // Waits until every probe has ended (or the caller's stop), or, with a grace, no longer than
  // `grace` after the first acceptable answer (all of them when none comes). Called by one
  // thread. Throws what went wrong on a worker's thread (out of memory): with a grace at once,
  // without one once every worker has ended.
  void wait(std::optional<std::chrono::milliseconds> grace);
  // Probes still running end without saying anything about their routes.
  void cutShort();

  struct Snapshot {
    // The probes that have ended, in the order in which they ended; then every route whose probe
    // has not ended (or was cut short), without an answer, in the given order.
    std::vector<Probe> probes;
    std::size_t ended = 0;  // how many of them have ended
  };
  Snapshot snapshot() const;
  // The acceptable answers among the probes that ended after the first `count` ones.
  std::vector<Probe> answersAfter(std::size_t count) const;

 private:
  void work();
  void probeRoutes();

  const std::vector<Mirror> mirrors_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  std::vector<Probe> ended_;
  std::vector<bool> recorded_;
  std::optional<std::chrono::steady_clock::time_point> firstAnswer_;
  std::exception_ptr failure_;  // the first thing a worker's thread threw
  std::size_t next_ = 0;  // the next route to probe
  stop_source cutoff_;    // the caller's stop, or cut short
  std::optional<stop_callback<std::function<void()>>> forward_;
  std::vector<jthread> workers_;  // last: joined before anything they use goes
};

}  // namespace velmora::MirrorProbe
