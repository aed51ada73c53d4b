/*
 * Turns the command line into Options and holds the help text that describes it. parseOptions
 * walks the words once from left to right, storing each value as it is read, and throws UsageError
 * at the first one it cannot take. Rules that tie one option to another, such as a route number
 * against --routes, wait until the walk is over, since options may come in any order. Only --help
 * skips both the walk and these checks.
 */
#include "Options.h"

#include <algorithm>
#include <set>

#include "CommandLineNumbers.h"
#include "SignatureMember.h"
#include "UsageError.h"

namespace velmora::devservice {
namespace {

// One hour in milliseconds, 3,600,000. It bounds both the wait of --latency and the time in
// --throttle-after.
constexpr std::int64_t kLongestLatencyMs = 3600 * 1000;

// "N=VALUE" of the per-route options.
std::pair<int, std::string> routeAndValue(const std::string& option, const std::string& text) {
  // Splits at the first '=', so the value may hold more of them: "2=a=b" gives route 2 and "a=b".
  // The value may also be empty, as in "2="; a caller that needs one has to check for it.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) throw UsageError(option + " " + text + ": write ROUTE=VALUE");
  // Only the range 1 to kMostRoutes can be asked for here, because --routes may still follow on
  // the command line; checkRoute compares with the real number later.
  const int route =
      static_cast<int>(parseWhole(text.substr(0, equals), option + " route", 1, kMostRoutes));
  return {route, text.substr(equals + 1)};
}

// Looks only at the upper end: with --routes 2, route 3 throws while 1 and 2 pass, and so would 0.
// The lower end is left to whoever parsed the number. `where` opens the message, so that the user
// sees which option is meant.
void checkRoute(int route, int routes, const std::string& where) {
  if (route > routes) {
    throw UsageError(where + ": there is no route " + std::to_string(route) + " (--routes " +
                     std::to_string(routes) + ")");
  }
}

}  // namespace

// Repeated options follow three rules: plain settings and per-route ones keep the last value,
// --fault adds to a list, and a second package folder or --signature is refused. A failure throws,
// so half-filled Options never reach the caller.
Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  // Searched for before anything is parsed, so --help works even on a command line that is
  // otherwise wrong or lacks the folder. The search looks at every word, so one standing where a
  // value belongs counts too: "--label --help" gives the help.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    options.help = true;
    return options;
  }
  bool havePackages = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      if (havePackages) throw UsageError("one package folder only, not also " + arg);
      options.packages = arg;
      havePackages = true;
      continue;
    }
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    // Checked before the value is looked for, so a misspelt option at the end of the line is
    // called unknown rather than short of a value. A new option with a value needs its name here
    // and a branch below: without the first it is refused at once, without the second it falls
    // through to the last else.
    static const std::set<std::string> kTakesValue{"--routes", "--service-port", "--route-port",
                                                   "--label",  "--throttle",     "--throttle-after", "--latency",
                                                   "--fault",  "--ready-file", "--signature"};
    if (!kTakesValue.contains(arg)) throw UsageError("unknown option " + arg);
    if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
    // Steps past the value, so that the loop's own ++i lands on the next option. The word is taken
    // whatever it looks like: after --ready-file, "--verbose" is the path and not a switch.
    const std::string& value = args[++i];
    if (arg == "--routes") {
      options.routes = static_cast<int>(parseWhole(value, arg, 1, kMostRoutes));
    } else if (arg == "--service-port") {
      options.servicePort = static_cast<int>(parseWhole(value, arg, 0, 65535));
    } else if (arg == "--route-port") {
      const auto [route, port] = routeAndValue(arg, value);
      options.routePorts[route] = static_cast<int>(parseWhole(port, arg, 0, 65535));
    } else if (arg == "--label") {
      const auto [route, label] = routeAndValue(arg, value);
      if (label.empty()) throw UsageError(arg + " " + value + ": the label is empty");
      options.labels[route] = label;
    } else if (arg == "--throttle") {
      const auto [route, rate] = routeAndValue(arg, value);
      options.throttles[route] = parseBytes(rate, arg);
      // A limit of 0 bytes per second would let nothing through. The value is already stored when
      // it is tested, but the throw discards the whole of options.
      if (options.throttles[route] == 0) throw UsageError(arg + " " + value + ": a rate of 0");
    } else if (arg == "--throttle-after") {
      const auto [route, fall] = routeAndValue(arg, value);
      // With "1=2000:200k" the route is 1 and `fall` is "2000:200k"; the colon at index 4 splits
      // it into 2000 ms and the rate "200k", which is 200,000 bytes per second by the usage text.
      const std::size_t colon = fall.find(':');
      if (colon == std::string::npos) throw UsageError(arg + " " + value + ": write ROUTE=MS:RATE");
      RateFall& later = options.throttleFalls[route];
      later.after = std::chrono::milliseconds(parseWhole(fall.substr(0, colon), arg, 0, kLongestLatencyMs));
      later.rate = parseBytes(fall.substr(colon + 1), arg);
      if (later.rate == 0) throw UsageError(arg + " " + value + ": a rate of 0");
    } else if (arg == "--latency") {
      const auto [route, ms] = routeAndValue(arg, value);
      options.latencies[route] =
          std::chrono::milliseconds(parseWhole(ms, arg, 0, kLongestLatencyMs));
    } else if (arg == "--fault") {
      // Order matters here: the usage text promises that the first matching fault answers a
      // request, so faults stay in the order given and are not merged by route.
      options.faults.push_back(parseFault(value));
    } else if (arg == "--ready-file") {
      if (value.empty()) throw UsageError("--ready-file needs a path");
      options.readyFile = value;
    } else if (arg == "--signature") {
      if (options.signatureMember) throw UsageError("one --signature only");
      options.signatureMember = readSignatureMember(value);
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  // From here on the whole line has been read and --routes has its final value, so "--route-port
  // 2=8080 --routes 2" is as good as the reverse order.
  if (!havePackages) throw UsageError("name the package folder");
  for (const auto& [route, port] : options.routePorts)
    checkRoute(route, options.routes, "--route-port");
  for (const auto& [route, label] : options.labels) checkRoute(route, options.routes, "--label");
  for (const auto& [route, rate] : options.throttles)
    checkRoute(route, options.routes, "--throttle");
  for (const auto& [route, fall] : options.throttleFalls) {
    checkRoute(route, options.routes, "--throttle-after");
    // A fall changes a throttle that is already there, so it needs the starting rate. Either
    // option may come first on the line, which is why this cannot be tested while reading.
    if (!options.throttles.contains(route)) {
      throw UsageError("--throttle-after " + std::to_string(route) + "=...: give --throttle " +
                       std::to_string(route) + "=RATE too");
    }
  }
  for (const auto& [route, ms] : options.latencies) checkRoute(route, options.routes, "--latency");
  for (const Fault& fault : options.faults) {
    checkRoute(fault.route, options.routes, "--fault " + fault.spec);
    // The target of redirect-route is a route number too. answeredBeforeHeaders uses it as an
    // index into the list of routes, so one above --routes has to fail here and not in the middle
    // of a request.
    if (fault.redirectRoute)
      checkRoute(*fault.redirectRoute, options.routes, "--fault " + fault.spec);
    // Applies to every signature choice, and must stand before the next test, which dereferences
    // signatureMember without asking whether it is set.
    if (fault.signature && !options.signatureMember) {
      throw UsageError("--fault " + fault.spec +
                       ": signature= changes the member --signature adds: give --signature too");
    }
    // The altered member is built here only to learn whether that can be done; the result is
    // dropped. Testing it now turns an unusable statement into a usage error before any request is
    // served. An unset fault.signature compares unequal to alter, so faults without the switch
    // pass.
    if (fault.signature == SignatureChoice::alter && !alteredSignatureMember(*options.signatureMember)) {
      throw UsageError("--fault " + fault.spec +
                       ": signature=alter changes a byte of the statement, but the member's "
                       "\"statement\" is not base64 of any bytes");
    }
  }
  return options;
}

}  // namespace velmora::devservice

namespace velmora::devservice {

// The text is a string literal, so the pointer stays valid for the whole run and must not be
// freed. Limits and defaults in it, such as "1 to 16", are typed by hand and not taken from the
// constants parseOptions uses, so a changed option or limit has to be changed here as well.
const char* usageText() {
  // In a raw string, quotes and backslashes need no escape, and line breaks and spaces are printed
  // as typed. Only a closing parenthesis directly followed by a double quote ends the text, so
  // that pair must not occur inside it.
  return R"(usage: velmora-release-service PACKAGES [options]

A release service for development, on 127.0.0.1 only: the release endpoint
  GET /device/v1/releases/latest?platform=macos&arch=arm64|x64&currentVersion=...
and one or more download routes, each on its own port, serving the package files
  GET|HEAD /packages/NAME   (Range: bytes=A-B, A- or -N gives 206; any other Range 416)
and, on the release endpoint's port, what the routes have served so far:
  GET /stats                (lines described below)

PACKAGES is a folder of files named Velmora-<version>-<arch>.tar.xz, where <version> is
dot-separated numbers (2.0.33) and <arch> is arm64, x64 or universal (serves both). For an
architecture the highest version wins; at equal versions the file for that architecture
alone, then the greater name. Other files are ignored. Sizes and SHA-256 digests are computed
when a file is first seen and again when it changes; the folder is looked at on every request.
The answer names route 1 as "downloadUrl" and the other routes in "mirrors". Without a package
for the architecture the answer is {"succeed": false}; a platform other than macos or an
arch other than arm64 and x64 gets status 400. currentVersion is not looked at.

options:
  --routes N             download routes, 1 to 16 (default 1)
  --service-port PORT    port of the release endpoint (default 0: a free one)
  --route-port N=PORT    port of route N (default 0: a free one)
  --label N=TEXT         route N's "source" in the answer's mirrors (default "Route N")
  --throttle N=RATE      route N sends at most RATE bytes per second, shared by all the
                         route's connections at once (two parallel downloads get RATE
                         together)
  --throttle-after N=MS:RATE
                         route N's throttle falls to RATE bytes per second once MS
                         milliseconds have passed since the first byte it sent (needs
                         --throttle N=...): a link that gets worse during a download
  --latency N=MS         route N waits MS milliseconds before every answer
  --fault WHERE,SWITCH[,SWITCH...]   answer wrongly on purpose (below); may be repeated
  --ready-file PATH      also write the lines below to PATH (replaced in one step once all
                         ports listen; removed when the service stops)
  --signature FILE       FILE is {"releaseSignature": {...}} as velmora-release-sign writes
                         it; the member is added unchanged to every answer that carries a
                         package, after "succeed" and "result" (read once at start)
  --verbose              one line per request on standard error
  --help                 this text

Once every port listens, standard output gets one line per item, then "ready":
  service http://127.0.0.1:PORT                        base URL for VELMORA_SERVICE_HOSTS
  route N http://127.0.0.1:PORT                        one per route
  package ARCH VERSION SIZE SHA256 /packages/NAME      one per package file (ARCH as named)
  ready
A package's URL on a route is the route's base URL followed by its path.

GET /stats on the service's base URL counts, since the start, the requests each route was
asked and the package bytes its bodies sent (headers, status texts and endless bodies not
included; a byte counts once it is handed to the connection), by kind of request: "get"
(GET without Range), "get-range" (GET with a Range header, whatever the answer), "head":
  route N KIND requests R bytes B        for each route, and each kind in that order
  route N total requests R bytes B       for each route
  route N connections C                  for each route: connections it accepted
  total requests R bytes B               every route
GET /requests lists every GET of a package file the routes were asked, in the order they
came, with the Range it asked for ("-" without one, A-B or A- as written) and the package
bytes its body has sent so far:
  route N range A-B bytes B

--fault WHERE,SWITCH[,SWITCH...]
  WHERE is "service" (the release endpoint) or "route=N". A request gets the first --fault
  whose WHERE (and method) match and whose times are not used up; others are answered
  normally. Counts: a whole number, optionally with k, M or G (times 1000, 10^6, 10^9).
  which requests:
    method=GET|HEAD    only requests of this method (default: any)
    times=N            only the next N matching requests (default: all)
  before the headers:
    delay=MS           wait MS milliseconds, then go on
    hang               never answer; the connection is released when the client leaves
                       or the service stops
    reset              reset the connection (TCP RST) instead of answering
    status=CODE        answer with status CODE, 200 to 599 (the release endpoint still
                       sends its JSON answer; a route sends one line of text)
    redirect=URL       answer 302 (or status=3xx) with "Location: URL" verbatim, e.g. a
                       file:// or https:// URL; "redirect=" gives an empty Location. It
                       must be the last switch: the rest of the text is the URL
    redirect-route=N   answer 302 pointing at the same path on route N
    redirect-loop      answer 302 pointing at the very same URL
  the body (of the JSON answer, the package file or the status text):
    rate=RATE          at most RATE bytes per second for this answer alone, instead of
                       the route's throttle
    trickle-after=BYTES
                       after BYTES body bytes, the rest one byte at a time
    trickle-every=MS   the pause before each byte of the trickle (default 1000)
    truncate=BYTES     close the connection after BYTES body bytes; Content-Length is true
    hang-after=BYTES   stop sending after BYTES body bytes, keep the connection open
    reset-after=BYTES  reset the connection after BYTES body bytes
                       (BYTES of the body sent: for a 206, counted from the range's start)
    content-length=L   announce L bytes (L, +L or -L against the true length; at least 1)
                       and send the true body, then close the connection
    endless            a chunked body that never ends
    chunked            the true body, chunked, without Content-Length (with hang-after:
                       the connection stays open after the bytes, no last chunk)
  the answer to a Range request (routes only; requests without Range are answered
  normally, and count against times):
    ranges=ignore      answer 200 with the whole body; Accept-Ranges: bytes is still sent
    ranges=none        the same, and "Accept-Ranges: none" on every answer, HEAD too
    range-shift=+K|-K  send the asked span moved by K bytes (cut to the file; 416 when
                       nothing is left), with a Content-Range that tells the moved span
    content-range-start=N|+N|-N
                       Content-Range names N, or the first byte sent plus or minus N, as its
                       start (not below 0); its end keeps the length sent
    content-range-total=N|+N|-N|*
                       Content-Range names N, or the file's size plus or minus N, or "*", as
                       the total
    content-range=TEXT the header is "Content-Range: TEXT"; "content-range=" sends a 206
                       without Content-Range
    The bytes sent are those of the asked span (range-shift: of the moved span), whatever
    the header says; Content-Length is their true number.
  the release answer (service only):
    digest=none        no "fileSha256"
    digest=wrong       a digest of the right form that is not the file's
    digest=upper       the file's digest in upper case
    digest=TEXT        "fileSha256" is TEXT
    size=N|+N|-N       "fileSize" is N, or the true size plus or minus N
    signature=strip    no "releaseSignature" member
    signature=alter    the member with one byte of its statement changed (the base64 is
                       still valid, the signature no longer holds)
    signature=garbage  "releaseSignature" is the string "garbage"
                       (the signature switches need --signature)

Examples:
  velmora-release-service pkgs --routes 2 --throttle 1=5M --latency 1=200
  velmora-release-service pkgs --routes 2 --throttle 1=5M --throttle-after 1=2000:200k
  velmora-release-service pkgs --fault route=1,status=503 --fault service,digest=wrong
  velmora-release-service pkgs --fault route=1,method=GET,times=1,hang-after=64k
  velmora-release-service pkgs --fault route=1,method=GET,hang    (HEAD fine, GET never)
  velmora-release-service pkgs --fault route=1,content-range-start=+100
  velmora-release-service pkgs --signature release.json --fault service,times=1,signature=alter

Status: 0 when stopped by SIGINT or SIGTERM (or after --help); 1 when it cannot start
(folder unreadable, port taken, ready file unwritable); 2 for a command line it does not
understand, a --signature file included.
)";
}

}  // namespace velmora::devservice
