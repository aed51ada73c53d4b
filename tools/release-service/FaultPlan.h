#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Misbehaviour on purpose, for the tests and benchmarks of the installer: which requests of
// the release endpoint or of a route get which wrong answer.
namespace velmora::devservice {

inline constexpr int kServiceTarget = 0;  // Fault::route of the release endpoint

// A length given outright (N) or against the true one (+N, -N).
struct LengthClaim {
  std::int64_t value = 0;
  bool relative = false;
  std::int64_t applyTo(std::int64_t truth) const { return relative ? truth + value : value; }
  bool operator==(const LengthClaim&) const = default;
};

// How the body ends after its first `endAfter` bytes, when not normally.
enum class BodyEnd { complete, close, hang, reset };

enum class DigestChoice { none, wrong, upperCase, verbatim };

// What becomes of the "releaseSignature" member --signature gives: left out, one byte of its
// statement changed (still strict base64, no longer signed), or the string "garbage".
enum class SignatureChoice { strip, alter, garbage };

// A route that does not honour Range: the whole body with 200, with or without saying so.
enum class RangeRefusal { ignore, none };

struct Fault {
  std::string spec;                   // as written, for the log
  int route = kServiceTarget;         // 0 = the release endpoint, else the route's number
  std::optional<std::string> method;  // "GET" or "HEAD"; any method when absent
  std::optional<std::int64_t> times;  // applies to this many requests; to all when absent

  // Before the headers.
  std::chrono::milliseconds delay{0};
  bool hang = false;
  bool reset = false;
  std::optional<int> status;
  std::optional<std::string> redirect;  // Location, verbatim (may be empty)
  std::optional<int> redirectRoute;
  bool redirectLoop = false;

  // The body.
  std::optional<std::int64_t> rate;  // bytes per second
  // After this many bytes, the rest one byte at a time, each after `trickleEvery`.
  std::optional<std::int64_t> trickleAfter;
  std::chrono::milliseconds trickleEvery{1000};
  BodyEnd end = BodyEnd::complete;
  std::int64_t endAfter = 0;
  std::optional<LengthClaim> contentLength;
  bool endless = false;
  bool chunked = false;  // the true body, sent chunked, without Content-Length

  // The 206 answer to a Range request (routes only).
  std::optional<RangeRefusal> ranges;
  std::int64_t rangeShift = 0;                   // the span sent, moved by this many bytes
  std::optional<LengthClaim> contentRangeStart;  // against the first byte sent
  std::optional<LengthClaim> contentRangeTotal;  // against the file's size
  bool contentRangeUnknownTotal = false;         // "/*"
  std::optional<std::string> contentRange;       // the header verbatim; empty: no header

  // The release answer.
  std::optional<DigestChoice> digest;
  std::string digestText;  // for DigestChoice::verbatim
  std::optional<LengthClaim> size;
  std::optional<SignatureChoice> signature;

  bool redirects() const { return redirect || redirectRoute || redirectLoop; }
  bool changesPartialAnswer() const {
    return rangeShift != 0 || contentRangeStart || contentRangeTotal || contentRangeUnknownTotal ||
           contentRange;
  }
};

// Parses "WHERE[,SWITCH...]" as --fault takes it (the switches are listed in the usage text);
// throws UsageError. Whether a route number exists is checked by the caller.
Fault parseFault(std::string_view spec);

// The faults of one run, in command-line order. Safe to use from several threads.
class FaultPlan {
 public:
  explicit FaultPlan(std::vector<Fault> faults = {});

  // The first fault for this target and method whose times are not used up, counted as
  // used once more; nothing when the request is to be answered normally.
  const Fault* match(int route, std::string_view method);

 private:
  std::vector<Fault> faults_;
  std::unique_ptr<std::atomic<std::int64_t>[]> used_;
};

}  // namespace velmora::devservice
