#pragma once

#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "BodyStream.h"
#include "FaultPlan.h"
#include "Topology.h"

// What a fault (and a route's latency and throttle) does to an answer, the same for the
// release endpoint and the routes.
namespace velmora::devservice {

// Waits the latency and the fault's delay, then hangs, resets or redirects as the fault says.
// True when the request is dealt with: the handler returns without answering further (the
// connection says nothing more if the client left meanwhile or the fault silenced it).
// `ownBase` is the base URL of the server that got the request (for redirect-loop).
bool answeredBeforeHeaders(const httplib::Request& request, httplib::Response& response,
                           const Fault* fault, std::chrono::milliseconds latency,
                           const Topology& topology, const std::string& ownBase);

// The body plan: the fault's rate for this answer alone, else the route's shared throttle (if
// any); the fault's trickle, end and Content-Length.
BodyPlan bodyPlanOf(const Fault* fault, RateBudget* throttle);

}  // namespace velmora::devservice
