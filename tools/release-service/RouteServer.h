#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "FaultPlan.h"
#include "LoopbackServer.h"
#include "PackageCatalog.h"
#include "RateBudget.h"
#include "RouteTraffic.h"
#include "Topology.h"

namespace velmora::devservice {

struct RouteSettings {
  int number = 1;
  std::optional<std::int64_t> throttle;  // bytes per second, shared by all its connections
  std::optional<RateFall> throttleFall;  // the throttle's later rate
  std::chrono::milliseconds latency{0};  // before every answer
};

// One download route: GET and HEAD of /packages/NAME for every package file of the catalog,
// streamed from disk, with one Range (206, or 416 when it cannot be met), the route's
// throttle and latency, and the faults aimed at it; counted in the traffic.
class RouteServer {
 public:
  RouteServer(RouteSettings settings, PackageCatalog& catalog, FaultPlan& faults,
              RouteTraffic& traffic, const Topology& topology, bool verbose);

  int bind(int port) { return server_.bindLoopback(port); }
  void start() { server_.start(); }
  void stop() { server_.shutdown(); }

 private:
  void answer(const httplib::Request& request, httplib::Response& response);

  RouteSettings settings_;
  PackageCatalog& catalog_;
  FaultPlan& faults_;
  RouteTraffic& traffic_;
  std::unique_ptr<RateBudget> throttle_;
  const Topology& topology_;
  bool verbose_;
  LoopbackServer server_;
};

}  // namespace velmora::devservice
