#include "FaultPlan.h"

#include <limits>
#include <set>

#include "CommandLineNumbers.h"
#include "UsageError.h"

namespace velmora::devservice {
namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLongestDelayMs = 24 * 3600 * 1000;

// One comma-separated item. value is nullopt without an equals sign and an empty string for
// "name=", a difference parseFault relies on to tell flags from switches with values.
struct Switch {
  std::string name;
  std::optional<std::string> value;
};

[[noreturn]] void refuse(std::string_view spec, const std::string& why) {
  throw UsageError("--fault " + std::string(spec) + ": " + why);
}

// "redirect=" takes the rest of the text, so its URL may hold commas.
std::vector<Switch> switchesOf(std::string_view spec) {
  std::vector<Switch> switches;
  while (!spec.empty()) {
    std::size_t comma = spec.find(',');
    if (spec.starts_with("redirect=")) comma = std::string_view::npos;
    const std::string_view item = spec.substr(0, comma);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      switches.push_back({std::string(item), std::nullopt});
    } else {
      switches.push_back(
          {std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
    // Without this the loop would end on "service," and the trailing comma would pass unnoticed;
    // the empty name makes parseFault refuse it.
    if (spec.empty()) switches.push_back({"", std::nullopt});  // a trailing comma
  }
  return switches;
}

// A leading sign makes the claim relative: "-5k" gives relative with -5000, while "5k" gives a
// plain 5000. The sign is taken off first because parseBytes accepts neither plus nor minus.
LengthClaim claimOf(std::string_view text, const std::string& what) {
  LengthClaim claim;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    claim.relative = true;
    const bool minus = text.front() == '-';
    text.remove_prefix(1);
    claim.value = parseBytes(text, what);
    if (minus) claim.value = -claim.value;
  } else {
    claim.value = parseBytes(text, what);
  }
  return claim;
}

bool anyBodySwitch(const Fault& f) {
  return f.rate || f.trickleAfter || f.end != BodyEnd::complete || f.contentLength || f.endless || f.chunked;
}

bool anyAnswerSwitch(const Fault& f) { return f.digest || f.size || f.signature; }

bool anyRangeSwitch(const Fault& f) { return f.ranges || f.changesPartialAnswer(); }

void check(const Fault& f, bool seenTrickleEvery) {
  const std::string_view spec = f.spec;
  if (seenTrickleEvery && !f.trickleAfter) {
    refuse(spec, "trickle-every paces a trickle: give trickle-after too");
  }
  if (!f.hang && !f.reset && !f.status && !f.redirects() && f.delay.count() == 0 &&
      !anyBodySwitch(f) && !anyAnswerSwitch(f) && !anyRangeSwitch(f)) {
    refuse(spec, "no switch says what to do");
  }
  const int redirects = (f.redirect ? 1 : 0) + (f.redirectRoute ? 1 : 0) + (f.redirectLoop ? 1 : 0);
  if (f.hang + f.reset + (redirects > 0) > 1 || redirects > 1) {
    refuse(spec, "hang, reset and the redirects exclude one another");
  }
  if ((f.hang || f.reset) &&
      (f.status || anyBodySwitch(f) || anyAnswerSwitch(f) || anyRangeSwitch(f))) {
    refuse(spec, "hang and reset never answer, so nothing else but delay applies");
  }
  if (redirects > 0 && (anyBodySwitch(f) || anyAnswerSwitch(f) || anyRangeSwitch(f))) {
    refuse(spec, "a redirect has no body to change");
  }
  if (redirects > 0 && f.status && *f.status / 100 != 3) {
    refuse(spec, "a redirect's status must be 3xx");
  }
  if (f.endless && (f.end != BodyEnd::complete || f.contentLength)) {
    refuse(spec, "endless has no length and no end");
  }
  if (f.chunked && (f.endless || f.contentLength)) {
    refuse(spec, "chunked announces no length, and endless is chunked already");
  }
  if (f.route != kServiceTarget && anyAnswerSwitch(f)) {
    refuse(spec, "digest, size and signature change the release answer: use them with service");
  }
  if (f.route == kServiceTarget && anyRangeSwitch(f)) {
    refuse(spec, "ranges, range-shift and content-range change a route's answer to a Range "
                 "request: use them with route=N");
  }
  if ((f.status || f.endless) && anyRangeSwitch(f)) {
    refuse(spec, "status and endless send no package, so there is no range to change");
  }
  if (f.ranges && f.changesPartialAnswer()) {
    refuse(spec, "ranges= answers 200, so there is no 206 answer to change");
  }
  if (f.contentRange && (f.contentRangeStart || f.contentRangeTotal || f.contentRangeUnknownTotal)) {
    refuse(spec, "content-range= gives the whole header: no content-range-start or -total with it");
  }
}

}  // namespace

Fault parseFault(std::string_view spec) {
  Fault fault;
  fault.spec = std::string(spec);
  const std::vector<Switch> switches = switchesOf(spec);
  if (switches.empty()) refuse(spec, "say where: service or route=N");
  const Switch& where = switches.front();
  if (where.name == "service" && !where.value) {
    fault.route = kServiceTarget;
  } else if (where.name == "route" && where.value) {
    fault.route = static_cast<int>(parseWhole(*where.value, "--fault route", 1, 1000));
  } else {
    refuse(spec, "it must start with service or route=N");
  }

  std::set<std::string> seen;
  auto endAt = [&](BodyEnd end, const std::string& value, const std::string& name) {
    if (fault.end != BodyEnd::complete) {
      refuse(spec, "truncate, hang-after and reset-after exclude one another");
    }
    fault.end = end;
    fault.endAfter = parseBytes(value, name);
  };
  for (std::size_t i = 1; i < switches.size(); ++i) {
    const auto& [name, value] = switches[i];
    if (name.empty()) refuse(spec, "an empty switch");
    if (!seen.insert(name).second) refuse(spec, "\"" + name + "\" is given twice");
    const bool flag =
        name == "hang" || name == "reset" || name == "redirect-loop" || name == "endless" || name == "chunked";
    if (flag != !value) {
      refuse(spec, flag ? "\"" + name + "\" takes no value"
                        : "\"" + name + "\" needs a value (" + name + "=...)");
    }
    const std::string what = name;
    if (name == "method") {
      if (*value != "GET" && *value != "HEAD") refuse(spec, "method is GET or HEAD");
      fault.method = *value;
    } else if (name == "times") {
      fault.times = parseWhole(*value, what, 1, kMost);
    } else if (name == "delay") {
      fault.delay = std::chrono::milliseconds(parseWhole(*value, what, 0, kLongestDelayMs));
    } else if (name == "hang") {
      fault.hang = true;
    } else if (name == "reset") {
      fault.reset = true;
    } else if (name == "status") {
      fault.status = static_cast<int>(parseWhole(*value, what, 200, 599));
    } else if (name == "redirect") {
      if (value->find_first_of("\r\n") != std::string::npos) refuse(spec, "a line break in a URL");
      fault.redirect = *value;
    } else if (name == "redirect-route") {
      fault.redirectRoute = static_cast<int>(parseWhole(*value, what, 1, 1000));
    } else if (name == "redirect-loop") {
      fault.redirectLoop = true;
    } else if (name == "rate") {
      fault.rate = parseBytes(*value, what);
      if (*fault.rate == 0) refuse(spec, "rate must be at least 1 byte per second");
    } else if (name == "trickle-after") {
      fault.trickleAfter = parseBytes(*value, what);
    } else if (name == "trickle-every") {
      fault.trickleEvery = std::chrono::milliseconds(parseWhole(*value, what, 1, kLongestDelayMs));
    } else if (name == "truncate") {
      endAt(BodyEnd::close, *value, what);
    } else if (name == "hang-after") {
      endAt(BodyEnd::hang, *value, what);
    } else if (name == "reset-after") {
      endAt(BodyEnd::reset, *value, what);
    } else if (name == "content-length") {
      fault.contentLength = claimOf(*value, what);
    } else if (name == "endless") {
      fault.endless = true;
    } else if (name == "chunked") {
      fault.chunked = true;
    } else if (name == "ranges") {
      if (*value == "ignore") {
        fault.ranges = RangeRefusal::ignore;
      } else if (*value == "none") {
        fault.ranges = RangeRefusal::none;
      } else {
        refuse(spec, "ranges is ignore or none");
      }
    } else if (name == "range-shift") {
      fault.rangeShift = claimOf(*value, what).value;
      if (fault.rangeShift == 0) refuse(spec, "a range-shift of 0 changes nothing");
    } else if (name == "content-range-start") {
      fault.contentRangeStart = claimOf(*value, what);
    } else if (name == "content-range-total") {
      if (*value == "*") {
        fault.contentRangeUnknownTotal = true;
      } else {
        fault.contentRangeTotal = claimOf(*value, what);
      }
    } else if (name == "content-range") {
      if (value->find_first_of("\r\n") != std::string::npos) refuse(spec, "a line break in a header");
      fault.contentRange = *value;
    } else if (name == "digest") {
      if (*value == "none") {
        fault.digest = DigestChoice::none;
      } else if (*value == "wrong") {
        fault.digest = DigestChoice::wrong;
      } else if (*value == "upper") {
        fault.digest = DigestChoice::upperCase;
      } else {
        fault.digest = DigestChoice::verbatim;
        fault.digestText = *value;
      }
    } else if (name == "size") {
      fault.size = claimOf(*value, what);
    } else if (name == "signature") {
      if (*value == "strip") {
        fault.signature = SignatureChoice::strip;
      } else if (*value == "alter") {
        fault.signature = SignatureChoice::alter;
      } else if (*value == "garbage") {
        fault.signature = SignatureChoice::garbage;
      } else {
        refuse(spec, "signature is strip, alter or garbage");
      }
    } else {
      refuse(spec, "unknown switch \"" + name + "\"");
    }
  }
  check(fault, seen.contains("trickle-every"));
  return fault;
}

// The counters sit in an array because atomics cannot be moved or copied, as a growing vector
// would need. The array is value-initialised, so each count starts at 0. Its size comes from
// faults_, since the parameter has been moved from by then; faults_ must therefore stay declared
// before used_.
FaultPlan::FaultPlan(std::vector<Fault> faults)
    : faults_(std::move(faults)),
      used_(std::make_unique<std::atomic<std::int64_t>[]>(faults_.size())) {}

// Returns the first fault in list order that fits and still has uses left, or nullptr. A used-up
// fault is passed over, so with "service,times=1,status=500" before "service,delay=100" the first
// request gets the 500 and later ones the delay. The pointer leads into faults_ and is valid as
// long as the plan is.
const Fault* FaultPlan::match(int route, std::string_view method) {
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const Fault& fault = faults_[i];
    if (fault.route != route || (fault.method && *fault.method != method)) continue;
    if (!fault.times) return &fault;
    std::int64_t used = used_[i].load();
    while (used < *fault.times) {
      // When another thread takes a use first, the exchange fails and loads the new count into
      // used, and the loop tests it again. So of two simultaneous requests with times=1, one gets
      // the fault and the other moves on. A spurious failure just repeats the attempt.
      if (used_[i].compare_exchange_weak(used, used + 1)) return &fault;
    }
  }
  return nullptr;
}

}  // namespace velmora::devservice
