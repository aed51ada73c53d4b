#include "probe/ProbeRun.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

#include "platform/Http.h"
#include "platform/ProxyCredentials.h"
#include "probe/MirrorProbe.h"

namespace velmora::MirrorProbe {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<double> measure(const Mirror& mirror, std::size_t index, http::Millis timeout, stop_token stop) {
  const auto sent = Clock::now();
  try {
    const long status = http::head(mirror.url.text, timeout, stop, "probe " + std::to_string(index + 1));
    if (status < 200 || status > 399) return std::nullopt;
  } catch (const http::ProxyAuthRequired&) {
    // Not the route's silence: the whole probe ends, and the run with it, for a login.
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::chrono::duration<double>(Clock::now() - sent).count();
}

}  // namespace

ProbeRun::ProbeRun(const std::vector<Mirror>& mirrors, std::chrono::milliseconds timeout, stop_token stop)
    : mirrors_(mirrors), timeout_(timeout), recorded_(mirrors.size(), false) {
  forward_.emplace(std::move(stop), std::function<void()>([this] { cutoff_.request_stop(); }));
  const std::size_t count = std::min(mirrors_.size(), kMaxConcurrentProbes);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers: slower, never a failure
    }
  }
  // Without a single thread, the probes run one after another on the calling thread before the
  // constructor returns. An empty list also comes here and ends at once.
  if (workers_.empty()) work();
}

ProbeRun::~ProbeRun() {
  cutShort();
  workers_.clear();
}

// A worker's thread. Nothing may leave it: what goes wrong is handed to whoever waits.
void ProbeRun::work() {
  try {
    probeRoutes();
  } catch (...) {
    {
      std::lock_guard guard(lock_);
      if (!failure_) failure_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

void ProbeRun::probeRoutes() {
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard guard(lock_);
      if (next_ == mirrors_.size() || cutoff_.stop_requested()) return;
      index = next_++;
    }
    auto seconds = measure(mirrors_[index], index, timeout_, cutoff_.get_token());
    {
      std::lock_guard guard(lock_);
      // A probe cut short says nothing about its route.
      if (!seconds && cutoff_.stop_requested()) continue;
      ended_.push_back({mirrors_[index], seconds});
      recorded_[index] = true;
      if (seconds && !firstAnswer_) firstAnswer_ = Clock::now();
    }
    changed_.notify_all();
  }
}

void ProbeRun::wait(std::optional<std::chrono::milliseconds> grace) {
  if (!grace) {
    // Every probe ends by its time limit at the latest, or at the caller's stop.
    for (jthread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    std::lock_guard guard(lock_);
    if (failure_) std::rethrow_exception(failure_);
    return;
  }
  std::unique_lock lock(lock_);
  const stop_token stopped = cutoff_.get_token();
  const auto allEnded = [this] { return ended_.size() == mirrors_.size() || failure_; };
  waitUntilReady(changed_, lock, stopped, [&] { return firstAnswer_ || allEnded(); });
  if (firstAnswer_) waitUntil(changed_, lock, stopped, *firstAnswer_ + *grace, allEnded);
  if (failure_) std::rethrow_exception(failure_);
}

void ProbeRun::cutShort() { cutoff_.request_stop(); }

ProbeRun::Snapshot ProbeRun::snapshot() const {
  std::lock_guard guard(lock_);
  Snapshot now{ended_, ended_.size()};
  for (std::size_t index = 0; index < mirrors_.size(); ++index) {
    if (!recorded_[index]) now.probes.push_back({mirrors_[index], std::nullopt});
  }
  return now;
}

std::vector<Probe> ProbeRun::answersAfter(std::size_t count) const {
  std::lock_guard guard(lock_);
  std::vector<Probe> answers;
  // `ended_` only grows at its end, so a count from an earlier snapshot still marks the same
  // place.
  for (std::size_t i = count; i < ended_.size(); ++i) {
    if (ended_[i].seconds) answers.push_back(ended_[i]);
  }
  return answers;
}

}  // namespace velmora::MirrorProbe
