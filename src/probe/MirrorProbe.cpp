#include "probe/MirrorProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Http.h"
#include "platform/StopToken.h"

namespace velmora::MirrorProbe {
namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  Mirror mirror;
  std::optional<double> seconds;  // absent when the route did not answer acceptably
};

http::Millis requestTimeout(double seconds) {
  // A zero limit would mean none at all to the HTTP layer.
  return http::Millis(std::max<long long>(1, std::llround(std::ceil(seconds * 1000.0))));
}

std::optional<double> measure(const Mirror& mirror, http::Millis timeout, stop_token stop) {
  const auto sent = Clock::now();
  try {
    const long status = http::head(mirror.url.text, timeout, stop);
    if (status < 200 || status > 399) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - sent).count();
}

// Up to kMaxConcurrentProbes probes at a time, each worker taking the next route as it
// becomes free: a short list is probed all at once, a long one never costs a thread per
// route. The list is in the order in which the probes finished; with a grace, the routes whose
// probes were cut short (or never sent) follow without an answer, in the given order.
std::vector<Probe> probeAll(const std::vector<Mirror>& mirrors, http::Millis timeout, stop_token stop,
                            std::optional<http::Millis> grace) {
  std::vector<Probe> finished;
  std::vector<bool> recorded(mirrors.size(), false);
  std::optional<Clock::time_point> firstAnswer;
  std::mutex finishedLock;
  std::condition_variable_any changed;
  std::size_t next = 0;  // the next route to probe, under finishedLock
  stop_source cutoff;  // the caller's stop, or the grace has run out
  stop_callback forward(stop, [&cutoff] { cutoff.request_stop(); });
  auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard guard(finishedLock);
        if (next == mirrors.size() || cutoff.stop_requested()) return;
        index = next++;
      }
      auto seconds = measure(mirrors[index], timeout, cutoff.get_token());
      {
        std::lock_guard guard(finishedLock);
        // A probe the grace cut short says nothing about its route.
        if (!seconds && cutoff.stop_requested()) continue;
        finished.push_back({mirrors[index], seconds});
        recorded[index] = true;
        if (seconds && !firstAnswer) firstAnswer = Clock::now();
      }
      changed.notify_all();
    }
  };
  {
    std::vector<jthread> workers;
    const std::size_t count = std::min(mirrors.size(), kMaxConcurrentProbes);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers: slower, never a failure
      }
    }
    if (workers.empty()) work();
    if (grace && !workers.empty()) {
      std::unique_lock lock(finishedLock);
      const stop_token stopped = cutoff.get_token();
      waitUntilReady(changed, lock, stopped,
                     [&] { return firstAnswer || finished.size() == mirrors.size(); });
      if (firstAnswer) {
        waitUntil(changed, lock, stopped, *firstAnswer + *grace,
                  [&] { return finished.size() == mirrors.size(); });
      }
      lock.unlock();
      cutoff.request_stop();
    }
  }  // joins every worker
  for (std::size_t index = 0; index < mirrors.size(); ++index) {
    if (!recorded[index]) finished.push_back({mirrors[index], std::nullopt});
  }
  return finished;
}

Result noAnswer(const std::vector<Mirror>& mirrors) {
  return {mirrors, std::nullopt, "两个源都不通，按原始顺序尝试", std::nullopt};
}

}  // namespace

std::int64_t millisFromSeconds(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

Result order(const std::vector<Mirror>& mirrors, double timeoutSeconds, stop_token stop,
             std::optional<std::chrono::milliseconds> grace) {
  if (mirrors.size() < 2) {
    std::optional<Mirror> first;
    if (!mirrors.empty()) first = mirrors.front();
    return {mirrors, first, "只有一个下载源", std::nullopt};
  }
  std::vector<Probe> finished = probeAll(mirrors, requestTimeout(timeoutSeconds), stop, grace);
  // A probe that answered before the stop does not count: stopping means no route was chosen.
  if (stop.stop_requested()) return noAnswer(mirrors);

  std::vector<Probe> ranked;
  std::vector<Probe> silent;
  for (auto& probe : finished) (probe.seconds ? ranked : silent).push_back(std::move(probe));
  if (ranked.empty()) return noAnswer(mirrors);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Probe& a, const Probe& b) { return *a.seconds < *b.seconds; });

  Result result;
  for (const auto& probe : ranked) result.mirrors.push_back(probe.mirror);
  for (const auto& probe : silent) result.mirrors.push_back(probe.mirror);
  result.winner = ranked.front().mirror;
  result.answered = ranked.size();
  result.fastestMillis = millisFromSeconds(*ranked.front().seconds);
  result.note = result.winner->source + " 最快 " + std::to_string(*result.fastestMillis) + " ms";
  return result;
}

}  // namespace velmora::MirrorProbe
