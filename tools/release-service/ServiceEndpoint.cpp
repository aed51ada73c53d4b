/*
 * Answers the question which release is the latest, and reports the routes' traffic. A release
 * request is matched with a fault, may be ended before its headers, then gets a body from the
 * catalog or a refusal, and only after that are the fault's status and endless body applied. The
 * two traffic pages bypass this path, so they neither meet a fault nor use one up.
 */
#include "ServiceEndpoint.h"

#include <cstdio>
#include <stdexcept>

#include "BodyStream.h"
#include "FaultResponse.h"
#include "ReleaseAnswer.h"
#include "RequestLog.h"
#include "host/HostArch.h"

namespace velmora::devservice {
namespace {

constexpr const char* kJson = "application/json";
constexpr int kBadRequest = 400;
constexpr int kServerError = 500;

// The reason is put in without escaping, so it must hold no quotes, backslashes or control
// characters.
std::string refusal(const std::string& why) {
  return std::string(R"({"succeed": false, "result": null, "message": ")") + why + "\"}";
}

}  // namespace

ServiceEndpoint::ServiceEndpoint(PackageCatalog& catalog, FaultPlan& faults,
                                 const RouteTraffic& traffic, const Topology& topology,
                                 bool verbose, std::optional<std::string> signatureMember)
    : catalog_(catalog),
      faults_(faults),
      traffic_(traffic),
      topology_(topology),
      verbose_(verbose),
      signatureMember_(std::move(signatureMember)) {
  server_.Get(kReleasePath, [this](const httplib::Request& request, httplib::Response& response) {
    answer(request, response);
  });
  server_.Get(kRequestsPath, [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(traffic_.requests(), "text/plain");
  });
  server_.Get(kStatsPath, [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(traffic_.report(), "text/plain");
  });
}

void ServiceEndpoint::answer(const httplib::Request& request, httplib::Response& response) {
  const Fault* fault = faults_.match(kServiceTarget, request.method);
  if (verbose_) logRequest("service", request, fault);
  // The empty argument stands where a route passes its latency: the endpoint has none of its own.
  if (answeredBeforeHeaders(request, response, fault, {}, topology_, topology_.service)) return;

  std::string body;
  response.status = 200;
  const auto arch = hostArchFromRaw(request.get_param_value("arch"));
  // The platform is judged first, so a request with both values wrong is told about the platform.
  if (request.get_param_value("platform") != "macos") {
    response.status = kBadRequest;
    body = refusal("platform must be macos");
  } else if (!arch) {
    response.status = kBadRequest;
    body = refusal("arch must be arm64 or x64");
  } else {
    try {
      // An architecture without a package is no error: the answer is 200 with "succeed" false.
      body = releaseAnswer(catalog_.current(*arch), topology_, fault, signatureMember_);
    } catch (const std::runtime_error& error) {  // the folder became unreadable
      // The client gets a fixed text; the details go to standard error.
      response.status = kServerError;
      body = refusal("the package folder cannot be read");
      std::fprintf(stderr, "velmora-release-service: %s\n", error.what());
    }
  }
  // Applied after the body is made, so a forced 503 still carries the normal release JSON, and it
  // also replaces a 400 or 500 set above.
  if (fault && fault->status) response.status = *fault->status;
  // No budget is passed, because throttles belong to the routes.
  const BodyPlan plan = bodyPlanOf(fault, nullptr);
  if (fault && fault->endless) {
    // The text opens the version string and leaves it unclosed, with '9' as the filler, so a
    // client never gets a complete JSON value. The body built above is dropped.
    attachBody(response, kJson,
               endlessBody(R"({"succeed": true, "result": {"latestVersion": ")", '9'), plan);
  } else {
    attachBody(response, kJson, textBody(std::move(body)), plan);
  }
}

}  // namespace velmora::devservice
