#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "Options.h"
#include "PackageCatalog.h"
#include "RouteServer.h"
#include "RouteTraffic.h"
#include "ServiceEndpoint.h"
#include "Topology.h"

namespace velmora::devservice {

// The release endpoint and its routes over one package folder, started and stopped together.
class RunningService {
 public:
  // Reads the folder (hashing every package file) and binds every port; throws
  // std::runtime_error saying what failed. Nothing is served before start().
  explicit RunningService(const Options& options);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  void start();
  // Ends every connection (hanging ones too) and joins every thread. Idempotent.
  void stop();

  const Topology& topology() const { return topology_; }
  PackageCatalog& catalog() { return catalog_; }

  // What the service announces once it listens: "service URL", "route N URL",
  // "package ARCH VERSION SIZE SHA256 PATH" per package file, and "ready".
  std::vector<std::string> announcement();

 private:
  PackageCatalog catalog_;
  FaultPlan faults_;
  RouteTraffic traffic_;
  Topology topology_;
  std::unique_ptr<ServiceEndpoint> endpoint_;
  std::vector<std::unique_ptr<RouteServer>> routes_;
};

}  // namespace velmora::devservice
