/*
 * Keeps the numbers that show how much each route has served. Requests and bytes live in a flat
 * array of atomics that servers raise without a lock, while the list of single downloads grows
 * under a mutex. Both reports can be read while answers are still running, so they show a moment's
 * state.
 */
#include "RouteTraffic.h"

namespace velmora::devservice {
namespace {

// Indexed by the number of a RequestKind, so the order must follow that enum.
constexpr const char* kKindNames[] = {"get", "get-range", "head"};

std::string countLine(const std::string& what, std::int64_t requests, std::int64_t bytes) {
  return what + " requests " + std::to_string(requests) + " bytes " + std::to_string(bytes) + "\n";
}

}  // namespace

RouteTraffic::RouteTraffic(int routes)
    : routes_(routes),
      counts_(std::make_unique<TrafficCount[]>(static_cast<std::size_t>(routes * kKinds))),
      connections_(std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(routes))) {}

RequestKind RouteTraffic::kindOf(std::string_view method, bool hasRange) {
  // Tested first, so a HEAD with a Range header still counts as head.
  if (method == "HEAD") return RequestKind::head;
  return hasRange ? RequestKind::getRange : RequestKind::get;
}

TrafficCount& RouteTraffic::of(int route, RequestKind kind) {
  // With three kinds per route, route 2's head is at (2 - 1) * 3 + 2 = 5. The route is not checked
  // here: it must lie between 1 and the number given to the constructor.
  return counts_[static_cast<std::size_t>((route - 1) * kKinds + static_cast<int>(kind))];
}

std::atomic<std::int64_t>& RouteTraffic::connectionsOf(int route) {
  return connections_[static_cast<std::size_t>(route - 1)];
}

std::string RouteTraffic::report() const {
  std::string text;
  std::string totals;
  std::string connections;
  std::int64_t allRequests = 0;
  std::int64_t allBytes = 0;
  for (int route = 1; route <= routes_; ++route) {
    const std::string name = "route " + std::to_string(route);
    std::int64_t requests = 0;
    std::int64_t bytes = 0;
    for (int kind = 0; kind < kKinds; ++kind) {
      const TrafficCount& count = counts_[static_cast<std::size_t>((route - 1) * kKinds + kind)];
      // Each counter is loaded once and that value is used for its line and the sums, so the
      // totals match the lines above them even if requests come in meanwhile.
      const std::int64_t r = count.requests.load();
      const std::int64_t b = count.bytes.load();
      text += countLine(name + " " + kKindNames[kind], r, b);
      requests += r;
      bytes += b;
    }
    totals += countLine(name + " total", requests, bytes);
    connections += name + " connections " +
                   std::to_string(connections_[static_cast<std::size_t>(route - 1)].load()) + "\n";
    allRequests += requests;
    allBytes += bytes;
  }
  return text + totals + connections + countLine("total", allRequests, allBytes);
}

RequestRecord& RouteTraffic::record(int route, std::string range) {
  // The lock guards the list, not the record's later use: the caller adds to the atomic bytes
  // through the reference after the lock is gone.
  std::lock_guard guard(recordsLock_);
  RequestRecord& made = records_.emplace_back();
  made.route = route;
  made.range = std::move(range);
  return made;
}

std::string RouteTraffic::requests() const {
  std::lock_guard guard(recordsLock_);
  std::string text;
  for (const RequestRecord& request : records_) {
    const std::string& range = request.range;
    // "bytes=0-99" is shown as "0-99" and a missing header as "-"; a value in another unit stays
    // as it came.
    const std::string span = range.starts_with("bytes=") ? range.substr(6) : range.empty() ? "-" : range;
    text += "route " + std::to_string(request.route) + " range " + span + " bytes " +
            std::to_string(request.bytes.load()) + "\n";
  }
  return text;
}

}  // namespace velmora::devservice
