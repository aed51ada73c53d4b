/*
 * Checks how command-line words become an Options value, how a --fault text becomes a Fault, and
 * which fault a FaultPlan hands out for a request. Accepted input mostly goes through two small
 * helpers, and the resulting fields are compared with expected values; a table of refused command
 * lines goes straight to parseOptions, and each row must raise a UsageError containing a given
 * phrase. The last two tests hold the usage text to a list of words and take one plan through a
 * sequence of requests, whose order matters because matches use up a fault's times.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "Options.h"
#include "UsageError.h"

namespace velmora::devservice {
namespace {

using namespace std::chrono_literals;

// Puts the package folder in front, so that callers list only the options under test. The vector
// is taken by value, so the insertion stays local.
Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "pkgs");
  return parseOptions(args);
}

// Goes through the whole command line rather than parseFault alone, so the checks against other
// options run too. Three routes are declared because a spec may name routes 1 to 3; without
// --routes, route=2 is refused. at(0) throws if no fault was stored, and the Fault is returned by
// value since the Options it came from is a temporary.
Fault fault(const std::string& spec) {
  return parse({"--routes", "3", "--fault", spec}).faults.at(0);
}

TEST(ServiceOptions, RouteSettingsAndPorts) {
  const Options o = parse({"--routes", "3", "--service-port", "8080", "--route-port", "2=8082",
                           "--label", "3=Backup mirror", "--throttle", "1=5M", "--latency", "2=150",
                           "--ready-file", "/tmp/r", "--verbose"});
  EXPECT_EQ(o.packages, "pkgs");
  EXPECT_EQ(o.routes, 3);
  EXPECT_EQ(o.servicePort, 8080);
  // Per-route options are keyed by route number. Comparing whole maps also proves that a route the
  // command line did not name gets no entry.
  EXPECT_EQ(o.routePorts, (std::map<int, int>{{2, 8082}}));
  EXPECT_EQ(o.labels, (std::map<int, std::string>{{3, "Backup mirror"}}));
  // Suffixes are decimal: 5M is 5 * 1'000'000, not a power of two.
  EXPECT_EQ(o.throttles, (std::map<int, std::int64_t>{{1, 5'000'000}}));
  EXPECT_EQ(o.latencies, (std::map<int, std::chrono::milliseconds>{{2, 150ms}}));
  // A later rate needs a first rate for the same route, hence the --throttle beside it; the
  // refusal table has the same fall without one. 1=2000:200k reads as route 1, after 2000 ms,
  // 200'000 bytes a second.
  EXPECT_EQ(parse({"--throttle", "1=5M", "--throttle-after", "1=2000:200k"}).throttleFalls,
            (std::map<int, RateFall>{{1, RateFall{2000ms, 200'000}}}));
  EXPECT_EQ(o.readyFile, "/tmp/r");
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(parse({"--routes", "x", "--help"}).help);  // --help wins over anything wrong
}

TEST(ServiceOptions, FaultSwitchesAreRead) {
  const Fault head = fault("route=2,method=HEAD,times=3,delay=250,status=503");
  EXPECT_EQ(head.route, 2);
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_EQ(head.times, 3);
  EXPECT_EQ(head.delay, 250ms);
  EXPECT_EQ(head.status, 503);

  const Fault body = fault("route=1,rate=64k,hang-after=1M,content-length=-100");
  EXPECT_EQ(body.rate, 64'000);
  EXPECT_EQ(body.end, BodyEnd::hang);
  EXPECT_EQ(body.endAfter, 1'000'000);
  // The flag tells whether the number carried a sign. -100 is relative to the true value, while
  // the plain 7 further down is the value itself, so +1 and 1 are different claims.
  EXPECT_EQ(body.contentLength, (LengthClaim{-100, true}));

  const Fault trickle = fault("route=1,trickle-after=1100k,trickle-every=4000");
  EXPECT_EQ(trickle.trickleAfter, 1'100'000);
  EXPECT_EQ(trickle.trickleEvery, 4000ms);
  // A trickle changes the pace and not the end: the body is still to be sent in full.
  EXPECT_EQ(trickle.end, BodyEnd::complete);
  // Without trickle-every the pause is one second. 0 is a valid start, so the trickle may begin
  // with the first byte.
  EXPECT_EQ(fault("route=1,trickle-after=0").trickleEvery, 1000ms);

  // truncate, reset-after and hang-after share the one field end, so a fault can hold a single way
  // to end its body. Cutting at 0 is allowed.
  EXPECT_EQ(fault("route=1,truncate=0").end, BodyEnd::close);
  EXPECT_EQ(fault("route=1,reset-after=10").end, BodyEnd::reset);
  EXPECT_EQ(fault("route=1,content-length=7").contentLength, (LengthClaim{7, false}));
  EXPECT_EQ(fault("service,size=+1").size, (LengthClaim{1, true}));
  EXPECT_EQ(fault("service,size=0").size, (LengthClaim{0, false}));
  EXPECT_EQ(fault("service,digest=wrong").digest, DigestChoice::wrong);
  EXPECT_EQ(fault("service,digest=upper").digest, DigestChoice::upperCase);
  EXPECT_EQ(fault("service,digest=none").digest, DigestChoice::none);
  // (On a command line these need --signature too.)
  EXPECT_EQ(parseFault("service,signature=strip").signature, SignatureChoice::strip);
  EXPECT_EQ(parseFault("service,signature=alter").signature, SignatureChoice::alter);
  // Signature and digest fill separate fields, so one fault may spoil both.
  EXPECT_EQ(parseFault("service,signature=garbage,digest=wrong").signature, SignatureChoice::garbage);
  const Fault verbatim = fault("service,digest=abc");
  // abc is not one of the keywords none, wrong and upper, so the text itself is kept and the
  // choice becomes verbatim.
  EXPECT_EQ(verbatim.digest, DigestChoice::verbatim);
  EXPECT_EQ(verbatim.digestText, "abc");
  // The target must be a declared route as well: with the default single route, the refusal table
  // expects redirect-route=3 to fail.
  EXPECT_EQ(fault("route=3,redirect-route=1").redirectRoute, 1);
  EXPECT_TRUE(fault("route=1,redirect-loop").redirectLoop);
  EXPECT_TRUE(fault("service,hang").hang);
  EXPECT_TRUE(fault("route=1,reset").reset);
  EXPECT_TRUE(fault("service,endless").endless);
}

TEST(ServiceOptions, RangeSwitchesAreRead) {
  EXPECT_EQ(fault("route=1,ranges=ignore").ranges, RangeRefusal::ignore);
  EXPECT_EQ(fault("route=1,method=GET,ranges=none").ranges, RangeRefusal::none);
  EXPECT_EQ(fault("route=1,range-shift=-2k").rangeShift, -2000);
  // A shift is a plain signed number, so +5 and 7 are read alike. In the start and total switches
  // the sign also decides between a relative and an absolute claim.
  EXPECT_EQ(fault("route=1,range-shift=+5").rangeShift, 5);
  EXPECT_EQ(fault("route=1,range-shift=7").rangeShift, 7);
  EXPECT_EQ(fault("route=1,content-range-start=+100").contentRangeStart, (LengthClaim{100, true}));
  EXPECT_EQ(fault("route=1,content-range-start=0").contentRangeStart, (LengthClaim{0, false}));
  const Fault total = fault("route=1,content-range-total=-1");
  EXPECT_EQ(total.contentRangeTotal, (LengthClaim{-1, true}));
  // A total is either a number or the asterisk. The number leaves this flag false; the asterisk
  // sets it and leaves the claim without a value, so code that uses the claim must allow for its
  // absence.
  EXPECT_FALSE(total.contentRangeUnknownTotal);
  const Fault unknown = fault("route=1,content-range-total=*");
  EXPECT_TRUE(unknown.contentRangeUnknownTotal);
  EXPECT_EQ(unknown.contentRangeTotal, std::nullopt);
  EXPECT_EQ(fault("route=1,content-range=bytes 0-1/2").contentRange, "bytes 0-1/2");
  EXPECT_EQ(fault("route=1,content-range=").contentRange, "");
  // Range switches go with the body switches, so a cut can hit a lying 206.
  const Fault both = fault("route=2,range-shift=+10,content-range-start=-10,truncate=1k");
  EXPECT_EQ(both.rangeShift, 10);
  EXPECT_EQ(both.contentRangeStart, (LengthClaim{-10, true}));
  EXPECT_EQ(both.end, BodyEnd::close);
}

// redirect takes everything after its equals sign, commas included, so a URL needs no quoting but
// the switch has to come last. Splitting the first spec at each comma would leave "b?c=d" and "e"
// as stray switches. Switches in front of it, such as status=307, are still read as usual.
TEST(ServiceOptions, RedirectTakesTheRestOfTheSwitchesVerbatim) {
  const Fault f = fault("route=1,status=307,redirect=http://h/a,b?c=d,e");
  EXPECT_EQ(f.status, 307);
  EXPECT_EQ(f.redirect, "http://h/a,b?c=d,e");
  EXPECT_EQ(fault("route=1,redirect=").redirect, "");
  // A target need not be an HTTP address, so clients can be tested against redirects to other
  // schemes. A line break in it is refused, as the table below shows.
  EXPECT_EQ(fault("route=1,redirect=file:///etc/passwd").redirect, "file:///etc/passwd");
}

// One command line that must be refused. args is passed on as it stands, so a row has to name the
// package folder itself, and says is a piece of the message rather than its full text.
struct Refusal {
  std::vector<std::string> args;
  std::string says;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the row of a
// failed test; a struct without a printer would appear as raw bytes. The quotes make empty words
// and blanks visible.
void PrintTo(const Refusal& r, std::ostream* os) {
  for (const auto& arg : r.args) *os << "'" << arg << "' ";
}

class RefusedCommandLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedCommandLine, SaysWhatIsWrong) {
  try {
    // Called directly because the parse helper would add a folder, and then the rows with no
    // folder or two could not be expressed.
    parseOptions(GetParam().args);
    // FAIL returns from the test body at once. An exception of another type is not caught here, so
    // it reaches GoogleTest and fails the row as well.
    FAIL() << "accepted";
  } catch (const UsageError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(GetParam().says));
  }
}

// Rows without --routes rely on a default of one route: route=1 passes that check and route 2 does
// not exist. A row should leave just the fault it is about, or another complaint may come first:
// the row with 1=2000:0 also gives --throttle 1=5M, so that the missing first rate is not what
// gets reported. Many pairs are valid switch by switch and refused together, such as hang with
// status=500, since a hanging route sends no status. GoogleTest numbers these rows, so inserting
// one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedCommandLine,
    ::testing::Values(
        Refusal{{}, "name the package folder"}, Refusal{{"a", "b"}, "one package folder"},
        Refusal{{"p", "--nope"}, "unknown option --nope"},
        Refusal{{"p", "--routes"}, "--routes needs a value"},
        Refusal{{"p", "--routes", "0"}, "not between 1 and 16"},
        Refusal{{"p", "--routes", "17"}, "not between 1 and 16"},
        Refusal{{"p", "--routes", "2x"}, "not a whole number"},
        Refusal{{"p", "--service-port", "65536"}, "not between 0 and 65535"},
        Refusal{{"p", "--throttle", "1"}, "write ROUTE=VALUE"},
        Refusal{{"p", "--throttle", "1=0"}, "a rate of 0"},
        Refusal{{"p", "--throttle", "1=5T"}, "not a whole number"},
        Refusal{{"p", "--throttle", "2=5M"}, "there is no route 2"},
        Refusal{{"p", "--throttle-after", "1=2000"}, "write ROUTE=MS:RATE"},
        Refusal{{"p", "--throttle-after", "1=2000:0", "--throttle", "1=5M"}, "a rate of 0"},
        Refusal{{"p", "--throttle-after", "1=2000:200k"}, "give --throttle 1=RATE too"},
        Refusal{{"p", "--throttle-after", "2=2000:200k"}, "there is no route 2"},
        Refusal{{"p", "--label", "1="}, "the label is empty"},
        Refusal{{"p", "--fault", "route=2,hang"}, "there is no route 2"},
        Refusal{{"p", "--fault", "route=1,redirect-route=3"}, "there is no route 3"},
        Refusal{{"p", "--fault", ""}, "say where"},
        Refusal{{"p", "--fault", "status=500"}, "must start with service or route=N"},
        Refusal{{"p", "--fault", "route=0,hang"}, "not between 1"},
        Refusal{{"p", "--fault", "route=1"}, "no switch says what to do"},
        Refusal{{"p", "--fault", "route=1,method=GET"}, "no switch says what to do"},
        Refusal{{"p", "--fault", "route=1,stauts=500"}, "unknown switch \"stauts\""},
        Refusal{{"p", "--fault", "route=1,hang,"}, "an empty switch"},
        Refusal{{"p", "--fault", "route=1,status=500,status=503"}, "given twice"},
        Refusal{{"p", "--fault", "route=1,hang=1"}, "takes no value"},
        Refusal{{"p", "--fault", "route=1,status"}, "needs a value"},
        Refusal{{"p", "--fault", "route=1,status=99"}, "not between 200 and 599"},
        Refusal{{"p", "--fault", "route=1,method=POST,hang"}, "method is GET or HEAD"},
        Refusal{{"p", "--fault", "route=1,times=0,hang"}, "not between 1"},
        Refusal{{"p", "--fault", "route=1,rate=0"}, "at least 1 byte"},
        Refusal{{"p", "--fault", "route=1,trickle-every=500"}, "give trickle-after too"},
        Refusal{{"p", "--fault", "route=1,trickle-after=5,trickle-every=0"}, "not between 1"},
        Refusal{{"p", "--fault", "route=1,hang,trickle-after=5"}, "never answer"},
        Refusal{{"p", "--fault", "route=1,redirect-loop,trickle-after=5"}, "no body to change"},
        Refusal{{"p", "--fault", "route=1,hang,reset"}, "exclude one another"},
        Refusal{{"p", "--fault", "route=1,redirect-loop,redirect=x"}, "exclude one another"},
        Refusal{{"p", "--fault", "route=1,hang,status=500"}, "never answer"},
        Refusal{{"p", "--fault", "route=1,reset,truncate=5"}, "never answer"},
        Refusal{{"p", "--fault", "route=1,status=200,redirect-loop"}, "must be 3xx"},
        Refusal{{"p", "--fault", "route=1,rate=5,redirect-loop"}, "no body to change"},
        Refusal{{"p", "--fault", "route=1,truncate=5,hang-after=6"}, "exclude one another"},
        Refusal{{"p", "--fault", "route=1,endless,content-length=5"}, "no length and no end"},
        Refusal{{"p", "--fault", "route=1,chunked,content-length=5"}, "announces no length"},
        Refusal{{"p", "--fault", "route=1,chunked,endless"}, "announces no length"},
        Refusal{{"p", "--fault", "route=1,digest=wrong"}, "use them with service"},
        Refusal{{"p", "--fault", "route=1,size=+1"}, "use them with service"},
        Refusal{{"p", "--fault", "route=1,signature=strip"}, "use them with service"},
        Refusal{{"p", "--fault", "service,signature=drop"}, "strip, alter or garbage"},
        Refusal{{"p", "--fault", "service,signature=strip"}, "give --signature too"},
        Refusal{{"p", "--signature"}, "--signature needs a value"},
        Refusal{{"p", "--fault", "route=1,content-length=+"}, "not a whole number"},
        Refusal{{"p", "--fault", "route=1,redirect=a\nb"}, "line break"},
        Refusal{{"p", "--fault", "route=1,ranges=maybe"}, "ranges is ignore or none"},
        Refusal{{"p", "--fault", "route=1,ranges"}, "needs a value"},
        Refusal{{"p", "--fault", "service,ranges=none"}, "use them with route=N"},
        Refusal{{"p", "--fault", "service,content-range-start=+1"}, "use them with route=N"},
        Refusal{{"p", "--fault", "route=1,range-shift=0"}, "changes nothing"},
        Refusal{{"p", "--fault", "route=1,range-shift=x"}, "not a whole number"},
        Refusal{{"p", "--fault", "route=1,content-range-total=**"}, "not a whole number"},
        Refusal{{"p", "--fault", "route=1,ranges=none,range-shift=5"}, "no 206 answer"},
        Refusal{{"p", "--fault", "route=1,ranges=ignore,content-range="}, "no 206 answer"},
        Refusal{{"p", "--fault", "route=1,content-range=x,content-range-total=5"}, "whole header"},
        Refusal{{"p", "--fault", "route=1,content-range=x,content-range-start=5"}, "whole header"},
        Refusal{{"p", "--fault", "route=1,content-range=a\rb"}, "line break"},
        Refusal{{"p", "--fault", "route=1,hang,ranges=none"}, "never answer"},
        Refusal{{"p", "--fault", "route=1,reset,range-shift=1"}, "never answer"},
        Refusal{{"p", "--fault", "route=1,redirect-loop,ranges=ignore"}, "no body to change"},
        Refusal{{"p", "--fault", "route=1,status=500,content-range-start=+1"}, "no range"},
        Refusal{{"p", "--fault", "route=1,endless,ranges=none"}, "no range"}));

// The list is kept by hand, so a new option or switch is covered once its word is added here.
// EXPECT_THAT carries on after a miss, and one run reports all the missing words.
TEST(ServiceOptions, EverySwitchAndOptionIsInTheUsageText) {
  const std::string usage = usageText();
  for (const char* word : {"--routes",      "--service-port", "--route-port",
                           "--label",       "--throttle",     "--throttle-after", "--latency",
                           "--fault",       "--ready-file",   "--verbose",
                           "--help",        "method=",        "times=",
                           "delay=",        "hang",           "reset",
                           "status=",       "redirect=",      "redirect-route=",
                           "redirect-loop", "rate=",          "truncate=",
                           "trickle-after=", "trickle-every=",
                           "hang-after=",   "reset-after=",   "content-length=",
                           "endless",       "chunked",        "digest=none",    "digest=wrong",
                           "digest=upper",  "digest=TEXT",    "size=",
                           "ranges=ignore", "ranges=none",    "range-shift=",
                           "content-range-start=",            "content-range-total=",
                           "content-range=TEXT",              "GET /stats",     "GET /requests",
                           "--signature",   "signature=strip", "signature=alter",
                           "signature=garbage"}) {
    EXPECT_THAT(usage, ::testing::HasSubstr(word));
  }
}

TEST(FaultPlanMatching, FirstMatchingFaultWithTimesLeftApplies) {
  // Order decides: the HEAD fault stands before the broader one for route 1. The other way round,
  // HEAD requests would use up the two times meant here for GET.
  FaultPlan plan({fault("route=1,method=HEAD,status=500"), fault("route=1,times=2,status=503"),
                  fault("route=2,status=404"), fault("service,status=429")});
  auto statusOf = [&](int route, const char* method) {
    // A null pointer means that no fault applies, reported as 0, which none of these faults uses
    // as a status. Reading *f->status is valid because all four faults set one.
    const Fault* f = plan.match(route, method);
    return f ? *f->status : 0;
  };
  EXPECT_EQ(statusOf(1, "HEAD"), 500);  // first fault, not counted against the second
  EXPECT_EQ(statusOf(1, "GET"), 503);
  EXPECT_EQ(statusOf(1, "HEAD"), 500);
  EXPECT_EQ(statusOf(1, "GET"), 503);
  EXPECT_EQ(statusOf(1, "GET"), 0);  // two times used up: answered normally
  // A fault without a method matches GET and HEAD alike, and without times it goes on applying.
  EXPECT_EQ(statusOf(2, "GET"), 404);
  EXPECT_EQ(statusOf(2, "HEAD"), 404);
  // Route 0 stands for the service itself, which is what a spec starting with "service" aims at.
  EXPECT_EQ(statusOf(0, "GET"), 429);
  EXPECT_EQ(statusOf(3, "GET"), 0);
}

}  // namespace
}  // namespace velmora::devservice
