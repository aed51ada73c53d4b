/*
 * Applies a fault, the latency and the throttle to one answer in two steps: first the wait, hang,
 * reset or redirect on the calling thread's Connection, then, if the handler still has to answer,
 * a BodyPlan for how the body is sent.
 */
#include "FaultResponse.h"

#include "LoopbackServer.h"

namespace velmora::devservice {
namespace {

constexpr int kFound = 302;

void redirect(httplib::Response& response, const Fault& fault, const std::string& location) {
  response.status = fault.status.value_or(kFound);
  response.set_header("Location", location);
  response.set_content("redirect on purpose\n", "text/plain");
}

}  // namespace

bool answeredBeforeHeaders(const httplib::Request& request, httplib::Response& response,
                           const Fault* fault, std::chrono::milliseconds latency,
                           const Topology& topology, const std::string& ownBase) {
  Connection* connection = Connection::current();
  if (!connection) return false;
  const auto delay = latency + (fault ? fault->delay : std::chrono::milliseconds(0));
  // Latency and delay make one wait: 200 ms and 300 ms pause once for 500 ms. A false pause means
  // that the client left or the server is stopping, so nothing more may be written.
  if (delay.count() > 0 && !connection->pause(delay)) {
    connection->silence();
    return true;
  }
  if (!fault) return false;
  if (fault->hang) {
    connection->holdUntilReleased();
    connection->silence();
    return true;
  }
  if (fault->reset) {
    connection->reset();
    return true;
  }
  if (fault->redirect) {
    redirect(response, *fault, *fault->redirect);
  } else if (fault->redirectRoute) {
    const auto& routes = topology.routes;
    // Routes count from 1 and the list from 0, so route 2 is entry 1; a number outside the list
    // makes at() throw.
    redirect(response, *fault,
             routes.at(static_cast<std::size_t>(*fault->redirectRoute - 1)).base + request.target);
  } else if (fault->redirectLoop) {
    redirect(response, *fault, ownBase + request.target);
  } else {
    return false;
  }
  return true;
}

BodyPlan bodyPlanOf(const Fault* fault, RateBudget* throttle) {
  BodyPlan plan;
  plan.budget = throttle;
  if (!fault) return plan;
  if (fault->rate) {
    plan.rate = fault->rate;
    // The fault's own rate replaces the route's shared budget; the plan never carries both.
    plan.budget = nullptr;
  }
  plan.trickleAfter = fault->trickleAfter;
  plan.trickleEvery = fault->trickleEvery;
  plan.end = fault->end;
  plan.endAfter = fault->endAfter;
  plan.contentLength = fault->contentLength;
  plan.chunked = fault->chunked;
  return plan;
}

}  // namespace velmora::devservice
