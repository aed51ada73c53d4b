/*
 * Answers package downloads on one route, bending the answer as the matched fault says. A request
 * is matched and counted first, then passes a chain of early exits (faults before the headers, a
 * forced status, an endless body, an unknown package, a range that cannot be met) before the file
 * is streamed. The body plan carries the route's shared throttle and, for package bytes alone,
 * pointers to the traffic counters. Catalog, faults, traffic and topology are references that must
 * outlive the server.
 */
#include "RouteServer.h"

#include <algorithm>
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

// The asked span moved by `shift` bytes and cut to the file; nothing when no byte is left.
std::optional<ByteSpan> shifted(ByteSpan span, std::int64_t shift, std::int64_t size) {
  // In a file of 100 bytes, 90-99 shifted by 5 becomes 95-99, while 0-9 shifted by -20 would end
  // at -11 and gives nothing, which the caller answers with 416.
  const std::int64_t first = std::max<std::int64_t>(span.first + shift, 0);
  const std::int64_t last = std::min(span.last + shift, size - 1);
  if (first > last) return std::nullopt;
  return ByteSpan{first, last};
}

// The Content-Range of a 206 that sends `sent`: the truth, unless the fault says otherwise.
// Nothing: no such header.
std::optional<std::string> contentRangeOf(ByteSpan sent, std::int64_t size, const Fault* fault) {
  // A full header text wins over the start, total and unknown-total switches below; an empty text
  // means the header is left out.
  if (fault && fault->contentRange) {
    if (fault->contentRange->empty()) return std::nullopt;
    return *fault->contentRange;
  }
  std::int64_t first = sent.first;
  std::int64_t totalBytes = size;
  if (fault && fault->contentRangeStart) {
    first = std::max<std::int64_t>(fault->contentRangeStart->applyTo(first), 0);
  }
  if (fault && fault->contentRangeTotal) {
    totalBytes = std::max<std::int64_t>(fault->contentRangeTotal->applyTo(size), 0);
  }
  const std::string total =
      fault && fault->contentRangeUnknownTotal ? std::string("*") : std::to_string(totalBytes);
  // The end is counted from the stated start, so the range keeps the body's length: 10-19 sent
  // with a start changed to 12 reads 12-21.
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + sent.length() - 1) + "/" +
         total;
}

}  // namespace

RouteServer::RouteServer(RouteSettings settings, PackageCatalog& catalog, FaultPlan& faults,
                         RouteTraffic& traffic, const Topology& topology, bool verbose)
    : settings_(settings),
      catalog_(catalog),
      faults_(faults),
      traffic_(traffic),
      throttle_(settings.throttle ? std::make_unique<RateBudget>(*settings.throttle, settings.throttleFall) : nullptr),
      topology_(topology),
      verbose_(verbose) {
  // httplib passes HEAD requests to Get handlers as well, and the pattern takes any path, so
  // faults and counts also apply to paths that end in 404.
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    answer(request, response);
  });
  server_.connectionAccepted = [this] { ++traffic_.connectionsOf(settings_.number); };
}

void RouteServer::answer(const httplib::Request& request, httplib::Response& response) {
  const Fault* fault = faults_.match(settings_.number, request.method);
  if (verbose_) logRequest("route " + std::to_string(settings_.number), request, fault);
  // Counted before any exit below, so refused and faulted requests show up too; the bytes are
  // added separately, through the body plan.
  TrafficCount& count =
      traffic_.of(settings_.number, RouteTraffic::kindOf(request.method, request.has_header("Range")));
  ++count.requests;
  // Route numbers start at 1. The topology must hold this route before a request arrives, or at()
  // throws.
  const std::string& ownBase =
      topology_.routes.at(static_cast<std::size_t>(settings_.number - 1)).base;
  if (answeredBeforeHeaders(request, response, fault, settings_.latency, topology_, ownBase)) {
    return;
  }
  BodyPlan plan = bodyPlanOf(fault, throttle_.get());
  // A forced status comes before the endless body and before the catalog, so neither the path nor
  // the folder matters to it.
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
    // A path outside the prefix leaves the package empty and falls through to the same 404 as an
    // unknown name.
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

  const std::optional<RangeRefusal> refusal = fault ? fault->ranges : std::nullopt;
  // "none" outright: the HTTP layer adds "bytes" to a HEAD answer without the header.
  response.set_header("Accept-Ranges", refusal == RangeRefusal::none ? "none" : "bytes");
  // Any range refusal makes the route ignore the Range header and send the whole file with 200,
  // whichever refusal it is.
  const RangeAnswer range =
      refusal ? RangeAnswer{WholeBody{}} : answerRange(request.get_header_value("Range"), package->size);
  std::optional<ByteSpan> span = ByteSpan{0, package->size - 1};
  if (const auto* asked = std::get_if<ByteSpan>(&range)) {
    // The shift touches only a range that was asked for; a whole-file answer keeps its span.
    span = fault ? shifted(*asked, fault->rangeShift, package->size) : *asked;
  } else if (std::holds_alternative<Unsatisfiable>(range)) {
    span.reset();
  }
  // Empty for two reasons: the range could not be met, or the fault's shift pushed it out of the
  // file.
  if (!span) {
    response.status = kRangeNotSatisfiable;
    response.set_header("Content-Range", "bytes */" + std::to_string(package->size));
    attachBody(response, kText, textBody("range not satisfiable\n"), plan);
    return;
  }
  response.status = 200;
  if (std::holds_alternative<ByteSpan>(range)) {
    response.status = kPartial;
    // Gets the span after the shift, so a shifted answer still tells the truth about its bytes
    // unless a Content-Range switch is set as well.
    if (auto header = contentRangeOf(*span, package->size, fault)) {
      response.set_header("Content-Range", *header);
    }
  }
  // Set only now, so the texts of the error answers above never count as package bytes.
  plan.sentBytes = &count.bytes;
  if (request.method == "GET") {
    plan.requestBytes = &traffic_.record(settings_.number, request.get_header_value("Range")).bytes;
  }
  try {
    attachBody(response, kPackageType,
               fileSpan(package->path.string(), span->first, span->length()), plan);
  } catch (const std::system_error&) {  // removed since the folder was looked at
    // The 404 text must not count as package bytes, and the Content-Range of a 206 prepared above
    // would not fit it. The request's record, already made, stays in the list.
    plan.sentBytes = nullptr;
    plan.requestBytes = nullptr;
    response.status = kNotFound;
    response.headers.erase("Content-Range");
    attachBody(response, kText, textBody("no such package\n"), plan);
  }
}

}  // namespace velmora::devservice
