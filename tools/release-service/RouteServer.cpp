#include "RouteServer.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "BodyStream.h"
#include "ByteRange.h"
#include "FaultResponse.h"
#include "RequestLog.h"

namespace velmora::devservice {
namespace {

constexpr const char* kPackageType = "application/x-xz";
constexpr const char* kText = "text/plain";
constexpr int kPartial = 206;
constexpr int kNotFound = 404;
constexpr int kRangeNotSatisfiable = 416;
constexpr int kServerError = 500;

}  // namespace

RouteServer::RouteServer(RouteSettings settings, PackageCatalog& catalog, FaultPlan& faults,
                         const Topology& topology, bool verbose)
    : settings_(settings),
      catalog_(catalog),
      faults_(faults),
      topology_(topology),
      verbose_(verbose) {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    answer(request, response);
  });
}

void RouteServer::answer(const httplib::Request& request, httplib::Response& response) {
  const Fault* fault = faults_.match(settings_.number, request.method);
  if (verbose_) logRequest("route " + std::to_string(settings_.number), request, fault);
  const std::string& ownBase =
      topology_.routes.at(static_cast<std::size_t>(settings_.number - 1)).base;
  if (answeredBeforeHeaders(request, response, fault, settings_.latency, topology_, ownBase)) {
    return;
  }
  const BodyPlan plan = bodyPlanOf(fault, settings_.throttle);
  if (fault && fault->status) {
    response.status = *fault->status;
    attachBody(response, kText,
               textBody("status " + std::to_string(*fault->status) + " on purpose\n"), plan);
    return;
  }
  if (fault && fault->endless) {
    response.status = 200;
    attachBody(response, kPackageType, endlessBody("", '\0'), plan);
    return;
  }

  const std::string path = request.path;
  const std::string prefix = kPackagesPath;
  std::optional<PackageFile> package;
  try {
    if (path.starts_with(prefix)) package = catalog_.find(path.substr(prefix.size()));
  } catch (const std::runtime_error& error) {  // the folder became unreadable
    std::fprintf(stderr, "velmora-release-service: %s\n", error.what());
    response.status = kServerError;
    attachBody(response, kText, textBody("the package folder cannot be read\n"), plan);
    return;
  }
  if (!package) {
    response.status = kNotFound;
    attachBody(response, kText, textBody("no such package\n"), plan);
    return;
  }

  response.set_header("Accept-Ranges", "bytes");
  const RangeAnswer range = answerRange(request.get_header_value("Range"), package->size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    response.status = kRangeNotSatisfiable;
    response.set_header("Content-Range", "bytes */" + std::to_string(package->size));
    attachBody(response, kText, textBody("range not satisfiable\n"), plan);
    return;
  }
  ByteSpan span{0, package->size - 1};
  response.status = 200;
  if (const auto* asked = std::get_if<ByteSpan>(&range)) {
    span = *asked;
    response.status = kPartial;
    response.set_header("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                             std::to_string(span.last) + "/" +
                                             std::to_string(package->size));
  }
  try {
    attachBody(response, kPackageType, fileSpan(package->path.string(), span.first, span.length()),
               plan);
  } catch (const std::system_error&) {  // removed since the folder was looked at
    response.status = kNotFound;
    response.headers.erase("Content-Range");
    attachBody(response, kText, textBody("no such package\n"), plan);
  }
}

}  // namespace velmora::devservice
