/*
 * Puts the service together from the options: one endpoint and a server per route, over a shared
 * catalog, fault plan, traffic and topology. The constructor binds the ports and writes the
 * resulting addresses into the topology, which the servers hold by reference; start() then lets
 * them serve. That order matters, because answers read the topology without a lock.
 */
#include "RunningService.h"

namespace velmora::devservice {
namespace {

std::string loopbackBase(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string archWord(PackageArch arch) {
  switch (arch) {
    case PackageArch::arm64:
      return "arm64";
    case PackageArch::x64:
      return "x64";
    case PackageArch::universal:
      return "universal";
  }
  return "";
}

// The result has the type of the fallback, to which the map's value must convert.
template <typename Map, typename Value>
Value valueFor(const Map& map, int route, Value otherwise) {
  const auto found = map.find(route);
  return found == map.end() ? otherwise : found->second;
}

}  // namespace

RunningService::RunningService(const Options& options)
    : catalog_(options.packages), faults_(options.faults), traffic_(options.routes) {
  // The topology is still empty here. The endpoint keeps a reference, so it sees the addresses
  // filled in below.
  endpoint_ =
      std::make_unique<ServiceEndpoint>(catalog_, faults_, traffic_, topology_, options.verbose,
                                        options.signatureMember);
  // Takes the port that bind returns, since the option may be 0 for a free one.
  topology_.service = loopbackBase(endpoint_->bind(options.servicePort));
  for (int number = 1; number <= options.routes; ++number) {
    RouteSettings settings;
    settings.number = number;
    if (const auto found = options.throttles.find(number); found != options.throttles.end()) {
      settings.throttle = found->second;
    }
    // A later rate has no effect without a throttle, as the route builds its budget only when a
    // throttle is set.
    if (const auto found = options.throttleFalls.find(number); found != options.throttleFalls.end()) {
      settings.throttleFall = found->second;
    }
    settings.latency = valueFor(options.latencies, number, std::chrono::milliseconds(0));
    auto route = std::make_unique<RouteServer>(settings, catalog_, faults_, traffic_, topology_,
                                               options.verbose);
    const int port = route->bind(valueFor(options.routePorts, number, 0));
    // Pushed in number order: route N must be at index N - 1, where the servers and the answer
    // look for it.
    topology_.routes.push_back(
        {valueFor(options.labels, number, "Route " + std::to_string(number)), loopbackBase(port)});
    routes_.push_back(std::move(route));
  }
}

// Stops the servers while the catalog, faults, traffic and topology they refer to still exist.
RunningService::~RunningService() { stop(); }

void RunningService::start() {
  endpoint_->start();
  for (const auto& route : routes_) route->start();
}

void RunningService::stop() {
  endpoint_->stop();
  for (const auto& route : routes_) route->stop();
}

std::vector<std::string> RunningService::announcement() {
  std::vector<std::string> lines{"service " + topology_.service};
  for (std::size_t i = 0; i < topology_.routes.size(); ++i) {
    lines.push_back("route " + std::to_string(i + 1) + " " + topology_.routes[i].base);
  }
  // Looks at the folder again, so the list may differ from what the constructor found, and a
  // folder that has become unreadable makes this throw.
  for (const PackageFile& package : catalog_.all()) {
    lines.push_back("package " + archWord(package.file.arch) + " " + package.file.version + " " +
                    std::to_string(package.size) + " " + package.sha256 + " " + kPackagesPath +
                    package.file.name);
  }
  // Comes last, so a reader that waits for it has already had every address and package.
  lines.push_back("ready");
  return lines;
}

}  // namespace velmora::devservice
