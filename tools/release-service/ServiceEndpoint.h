#pragma once

#include <memory>
#include <optional>
#include <string>

#include "FaultPlan.h"
#include "LoopbackServer.h"
#include "PackageCatalog.h"
#include "RouteTraffic.h"
#include "Topology.h"

namespace velmora::devservice {

inline constexpr const char* kReleasePath = "/device/v1/releases/latest";

// The release endpoint: GET kReleasePath?platform=macos&arch=arm64|x64&currentVersion=...,
// answered from the catalog (see ReleaseAnswer) with the faults aimed at "service"; and
// GET kStatsPath, the routes' traffic so far (never faulted).
class ServiceEndpoint {
 public:
  ServiceEndpoint(PackageCatalog& catalog, FaultPlan& faults, const RouteTraffic& traffic,
                  const Topology& topology, bool verbose,
                  std::optional<std::string> signatureMember = {});

  int bind(int port) { return server_.bindLoopback(port); }
  void start() { server_.start(); }
  void stop() { server_.shutdown(); }

 private:
  void answer(const httplib::Request& request, httplib::Response& response);

  PackageCatalog& catalog_;
  FaultPlan& faults_;
  const RouteTraffic& traffic_;
  const Topology& topology_;
  bool verbose_;
  std::optional<std::string> signatureMember_;
  LoopbackServer server_;
};

}  // namespace velmora::devservice
