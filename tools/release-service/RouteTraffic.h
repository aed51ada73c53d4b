#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// What the routes have served so far, for the tests and benchmarks that measure how many bytes
// an installer fetched.
namespace velmora::devservice {

inline constexpr const char* kStatsPath = "/stats";
inline constexpr const char* kRequestsPath = "/requests";

// GET without Range, GET with a Range header (whatever the answer), HEAD.
enum class RequestKind { get, getRange, head };

struct TrafficCount {
  std::atomic<std::int64_t> requests{0};
  std::atomic<std::int64_t> bytes{0};  // package file bytes handed to the connection
};

// One GET of a package file as a route saw it: the Range it asked for, and the package bytes
// its body has sent so far.
struct RequestRecord {
  int route = 0;
  std::string range;  // the header's value; empty without one
  std::atomic<std::int64_t> bytes{0};
};

// The counts of every route by kind of request, from the start of the service. Safe to use
// from several threads.
class RouteTraffic {
 public:
  explicit RouteTraffic(int routes);

  static RequestKind kindOf(std::string_view method, bool hasRange);
  TrafficCount& of(int route, RequestKind kind);
  // Connections accepted by route `route`.
  std::atomic<std::int64_t>& connectionsOf(int route);

  // "route N KIND requests R bytes B" for each route and kind (get, get-range, head), then
  // "route N total requests R bytes B" for each route, then "route N connections C" for each
  // route, then "total requests R bytes B".
  std::string report() const;

  // A new GET of a package file on `route`; the record stays valid as long as this object.
  RequestRecord& record(int route, std::string range);
  // "route N range A-B bytes S" per GET of a package file, in the order they came ("range -"
  // without a Range header; A-B as the header gave it).
  std::string requests() const;

 private:
  static constexpr int kKinds = 3;
  int routes_;
  std::unique_ptr<TrafficCount[]> counts_;  // route N's kind K at (N - 1) * kKinds + K
  std::unique_ptr<std::atomic<std::int64_t>[]> connections_;  // route N's at N - 1
  mutable std::mutex recordsLock_;
  std::deque<RequestRecord> records_;  // a deque: a record never moves while its answer runs
};

}  // namespace velmora::devservice
