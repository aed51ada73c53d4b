// Each fault switch, seen byte for byte by a plain socket client.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Larger than the 1000-byte cut points in the table and smaller than its 1M truncation, so the
// rows cover faults both inside the body and beyond its end.
constexpr std::size_t kSize = 300'000;
const std::string kName = "Velmora-2.0.33-x64.tar.xz";
const std::string kPath = "/packages/" + kName;
const std::string kRelease =
    "/device/v1/releases/latest?platform=macos&arch=x64&currentVersion=0.0.0";
// 4 MiB, about fourteen times the package: a body that gets this far can't be the file alone.
constexpr std::size_t kEndlessEnough = 4u << 20;

// One line of the table: the request, the fault and what the client should see. An unset
// contentLength, bodyBytes or location is not checked at all, but status is compared in every row,
// so leaving it out demands that no status line came.
struct FaultRow {
  std::string name;
  std::string fault;  // the --fault value; aimed at route 1 or at the service
  std::string method = "GET";
  std::optional<int> status;  // nothing: no answer at all
  Ending ending = Ending::closed;
  std::optional<std::string> contentLength;  // header value; "" for no such header
  // With 1000 the reply must be exactly the first 1000 bytes of the package; with 0 it must have
  // no body.
  std::optional<std::size_t> bodyBytes;      // the body is the file's first bytes, this many
  std::optional<std::string> location;       // "{1}" and "{2}" stand for the routes' bases
  // A row that expects stillOpen waits this long before it can pass, so those rows set 300ms; for
  // the others it is just the patience granted to a slow service.
  std::chrono::milliseconds quiet = 10s;     // silence that counts as "still open"
  std::size_t settle = 0;                    // body bytes before silence counts
  std::chrono::milliseconds atLeast{0};      // the exchange takes at least this long
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultRow; without it a failing row would be printed as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.method << " with --fault " << row.fault;
}

// The names become part of the test names, so they must be unique within the table and hold only
// letters, digits and underscores.
std::string printName(const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

// Gives each test a fresh directory with one package and a copy of its bytes to compare replies
// with. It serves both the table and the single tests below; those have no parameter, so GetParam
// must not be called in them.
class RouteFault : public ::testing::TestWithParam<FaultRow> {
 protected:
  RouteFault() {
    writePattern(dir_ / kName, kSize, 9);
    file_ = fileBytes(dir_ / kName);
  }
  // Handed to the services as the directory they work from. They are locals of the tests or
  // helpers and so are gone before this is destroyed.
  TempDir dir_;
  std::string file_;
};

TEST_P(RouteFault, DoesWhatItSays) {
  const FaultRow& row = GetParam();
  // Two routes for every row, though the request goes to route 1: the row redirecting to route 2
  // needs its base, and the row with a fault on route 2 shows that route 1 is left alone.
  ServiceUnderTest service(dir_.path(), {"--routes", "2", "--fault", row.fault});
  // Taken once the service is constructed, so that its start-up can't help a reply reach atLeast.
  const auto started = Clock::now();
  const RawReply reply =
      exchange(service.routePort(1), {row.method, kPath}, row.quiet, row.settle, kEndlessEnough);
  EXPECT_GE(Clock::now() - started, row.atLeast);
  EXPECT_EQ(reply.status, row.status) << reply.head;
  EXPECT_EQ(reply.ending, row.ending);
  if (row.contentLength) {
    // A missing header and an empty one look the same here, which is what lets "" in a row stand
    // for no header.
    EXPECT_EQ(reply.header("Content-Length").value_or(""), *row.contentLength);
  }
  if (row.bodyBytes) {
    // The size comes first because a mismatch there is short to read, while the next line would
    // print up to 300,000 bytes of body.
    EXPECT_EQ(reply.body.size(), *row.bodyBytes);
    EXPECT_EQ(reply.body, file_.substr(0, *row.bodyBytes));
  }
  if (row.location) {
    // "{2}" followed by kPath turns into the second route's base and the package path. The bases
    // are known only once the service runs, so the table can't hold them; a location without
    // placeholders passes through unchanged. Unlike Content-Length above, an expected "" needs a
    // Location header that is present and empty.
    std::string expected = *row.location;
    expected =
        std::regex_replace(expected, std::regex("\\{1\\}"), service.topology().routes[0].base);
    expected =
        std::regex_replace(expected, std::regex("\\{2\\}"), service.topology().routes[1].base);
    EXPECT_EQ(reply.header("Location"), expected) << reply.head;
  }
}

const std::string kWhole = std::to_string(kSize);

// The Content-Length rows change the header alone: it says 299900, 300100 or 50, and yet all
// 300,000 bytes are expected, so exchange must not stop reading at the announced length.
// HangMidBody sets settle to 1000 so that a pause before the thousandth byte isn't taken for the
// hang. Rate expects at least 290ms, just under the 300ms that 300,000 bytes take at a million a
// second. The two Untouched rows aim the fault at another method or route and expect the plain
// file.
INSTANTIATE_TEST_SUITE_P(
    Switches, RouteFault,
    ::testing::Values(FaultRow{.name = "Status404", .fault = "route=1,status=404", .status = 404},
                      FaultRow{.name = "Status429", .fault = "route=1,status=429", .status = 429},
                      FaultRow{.name = "Status500", .fault = "route=1,status=500", .status = 500},
                      FaultRow{.name = "Status503", .fault = "route=1,status=503", .status = 503},
                      FaultRow{.name = "StatusOnHead",
                               .fault = "route=1,status=503",
                               .method = "HEAD",
                               .status = 503},
                      FaultRow{.name = "Delay",
                               .fault = "route=1,delay=300",
                               .status = 200,
                               .bodyBytes = kSize,
                               .atLeast = 300ms},
                      FaultRow{.name = "Rate",
                               .fault = "route=1,rate=1M",
                               .status = 200,
                               .bodyBytes = kSize,
                               .atLeast = 290ms},
                      FaultRow{.name = "HangBeforeHeaders",
                               .fault = "route=1,hang",
                               .ending = Ending::stillOpen,
                               .bodyBytes = 0,
                               .quiet = 300ms},
                      FaultRow{.name = "HangOnHead",
                               .fault = "route=1,method=HEAD,hang",
                               .method = "HEAD",
                               .ending = Ending::stillOpen,
                               .quiet = 300ms},
                      FaultRow{.name = "ResetBeforeHeaders",
                               .fault = "route=1,reset",
                               .ending = Ending::reset,
                               .bodyBytes = 0},
                      FaultRow{.name = "HangMidBody",
                               .fault = "route=1,hang-after=1000",
                               .status = 200,
                               .ending = Ending::stillOpen,
                               .contentLength = kWhole,
                               .bodyBytes = 1000,
                               .quiet = 300ms,
                               .settle = 1000},
                      FaultRow{.name = "Truncate",
                               .fault = "route=1,truncate=1000",
                               .status = 200,
                               .contentLength = kWhole,
                               .bodyBytes = 1000},
                      FaultRow{.name = "TruncateBeyondTheBody",
                               .fault = "route=1,truncate=1M",
                               .status = 200,
                               .contentLength = kWhole,
                               .bodyBytes = kSize},
                      FaultRow{.name = "ResetMidBody",
                               .fault = "route=1,reset-after=1000",
                               .status = 200,
                               .ending = Ending::reset,
                               .contentLength = kWhole,
                               .bodyBytes = 1000},
                      FaultRow{.name = "ContentLengthShorter",
                               .fault = "route=1,content-length=-100",
                               .status = 200,
                               .contentLength = std::to_string(kSize - 100),
                               .bodyBytes = kSize},
                      FaultRow{.name = "ContentLengthLonger",
                               .fault = "route=1,content-length=+100",
                               .status = 200,
                               .contentLength = std::to_string(kSize + 100),
                               .bodyBytes = kSize},
                      FaultRow{.name = "ContentLengthGiven",
                               .fault = "route=1,content-length=50",
                               .status = 200,
                               .contentLength = "50",
                               .bodyBytes = kSize},
                      FaultRow{.name = "ContentLengthOnHead",
                               .fault = "route=1,content-length=-100",
                               .method = "HEAD",
                               .status = 200,
                               .contentLength = std::to_string(kSize - 100),
                               .bodyBytes = 0},
                      FaultRow{.name = "RedirectToFileUrl",
                               .fault = "route=1,redirect=file:///etc/passwd",
                               .status = 302,
                               .location = "file:///etc/passwd"},
                      FaultRow{.name = "RedirectEmptyLocation",
                               .fault = "route=1,redirect=",
                               .status = 302,
                               .location = ""},
                      FaultRow{.name = "RedirectWithStatus",
                               .fault = "route=1,status=307,redirect=https://127.0.0.1:1/x,y",
                               .status = 307,
                               .location = "https://127.0.0.1:1/x,y"},
                      FaultRow{.name = "RedirectLoop",
                               .fault = "route=1,redirect-loop",
                               .status = 302,
                               .location = "{1}" + kPath},
                      FaultRow{.name = "RedirectToRoute",
                               .fault = "route=1,redirect-route=2",
                               .status = 302,
                               .location = "{2}" + kPath},
                      FaultRow{.name = "OtherMethodUntouched",
                               .fault = "route=1,method=HEAD,status=500",
                               .status = 200,
                               .bodyBytes = kSize},
                      FaultRow{.name = "OtherRouteUntouched",
                               .fault = "route=2,reset",
                               .status = 200,
                               .bodyBytes = kSize}),
    printName);

TEST_F(RouteFault, EndlessBodyIsChunkedAndGoesOnPastAnyLength) {
  ServiceUnderTest service(dir_.path(), {"--fault", "route=1,endless"});
  // The last argument is what ends this exchange: the body has no end, and with data still flowing
  // the ten seconds of silence never come.
  const RawReply reply = exchange(service.routePort(1), {"GET", kPath}, 10s, 0, kEndlessEnough);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(reply.header("Content-Length"), std::nullopt);
  EXPECT_EQ(reply.ending, Ending::stillOpen);
  // Allows the client to stop up to 64 KiB short of the limit. The remaining 4,128,768 bytes are
  // still over thirteen times the package.
  EXPECT_GE(reply.body.size(), kEndlessEnough - 65536);
}

// The whole body without a length, and then nothing: a stream that never says it has ended.
// (The raw body holds the chunks' framing: only its end and its size are looked at.)
TEST_F(RouteFault, AChunkedBodyMayStayOpenAfterItsLastByte) {
  // A chunked body ends with a chunk of size zero and an empty line, these five bytes. The size
  // check comes first because raw.size() - 5 would wrap around on a shorter body.
  const auto endsWithLastChunk = [](const std::string& raw) {
    return raw.size() >= 5 && raw.compare(raw.size() - 5, 5, "0\r\n\r\n") == 0;
  };
  ServiceUnderTest whole(dir_.path(), {"--fault", "route=1,chunked"});
  const RawReply ended = exchange(whole.routePort(1), {"GET", kPath});
  EXPECT_EQ(ended.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(ended.header("Content-Length"), std::nullopt);
  // Strictly greater, since the chunk sizes and line ends are counted along with the 300,000 bytes
  // of the file.
  EXPECT_GT(ended.body.size(), kSize);
  EXPECT_TRUE(endsWithLastChunk(ended.body));

  // The hang is set at exactly the file's length: all of the content goes out and only the closing
  // chunk is held back. One byte less would test a cut body instead.
  ServiceUnderTest open(dir_.path(), {"--fault", "route=1,chunked,hang-after=" + std::to_string(kSize)});
  const RawReply silent = exchange(open.routePort(1), {"GET", kPath}, 2s);
  EXPECT_EQ(silent.header("Content-Length"), std::nullopt);
  EXPECT_GT(silent.body.size(), kSize);
  EXPECT_FALSE(endsWithLastChunk(silent.body));
  EXPECT_EQ(silent.ending, Ending::stillOpen);
}

TEST_F(RouteFault, TimesCountsOnlyMatchingRequests) {
  ServiceUnderTest service(dir_.path(), {"--fault", "route=1,method=GET,times=2,status=503"});
  const int port = service.routePort(1);
  // If this HEAD used up one of the two times, the second GET below would already get 200. The
  // order of the four requests is therefore part of the test.
  EXPECT_EQ(exchange(port, {"HEAD", kPath}).status, 200);
  EXPECT_EQ(exchange(port, {"GET", kPath}).status, 503);
  EXPECT_EQ(exchange(port, {"GET", kPath}).status, 503);
  const RawReply third = exchange(port, {"GET", kPath});
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(third.body, file_);
}

// A route the probe finds quick that never delivers.
TEST_F(RouteFault, HeadAnswersWhileGetHangs) {
  ServiceUnderTest service(dir_.path(), {"--fault", "route=1,method=GET,hang"});
  const int port = service.routePort(1);
  // The second round shows that HEAD still answers after GETs have been left hanging, and that the
  // hang isn't spent by the first requests.
  for (int round = 0; round < 2; ++round) {
    const RawReply head = exchange(port, {"HEAD", kPath});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), kWhole);
    EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(head.ending, Ending::closed);
    // The third member of the request is raw header text, so a non-empty one brings its own line
    // end. A range request must hang just like a plain one.
    for (const std::string range : {"", "Range: bytes=100-\r\n"}) {
      const RawReply get = exchange(port, {"GET", kPath, range}, 300ms);
      EXPECT_EQ(get.status, std::nullopt) << range;
      EXPECT_EQ(get.head, "") << range;
      EXPECT_EQ(get.ending, Ending::stillOpen) << range;
    }
  }
}

// Linux lists one entry per thread here, the calling thread included. As a measure of open
// connections it works only as far as the service handles them on threads of this very process.
std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Retried downloads against a hanging route must not pile up connections on the service.
TEST_F(RouteFault, ClientsThatGiveUpOnAHangFreeTheirConnections) {
  ServiceUnderTest service(dir_.path(), {"--fault", "route=1,hang"});
  // Counted after the service has started, so that its standing threads belong to the baseline and
  // only those added by the requests stand out.
  const std::size_t before = threadsOfThisProcess();
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Each client leaves after 30ms of silence. Ten of them make a leak of one thread per
    // connection plain to see.
    EXPECT_EQ(exchange(service.routePort(1), {"GET", kPath}, 30ms).ending, Ending::stillOpen);
  }
  // The service may notice a closed connection only some time after the client has gone, so the
  // count is polled instead of read once. Running out of time doesn't fail by itself: the check
  // after the loop decides.
  const auto giveUp = Clock::now() + 10s;
  while (threadsOfThisProcess() > before && Clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  // Not an equality, because a thread that was still finishing when the baseline was taken may be
  // gone by now.
  EXPECT_LE(threadsOfThisProcess(), before);
}

// The release endpoint: the same switches, plus the ones that change the answer itself.
class ServiceFault : public RouteFault {
 protected:
  // Starts a new service for each call, so nothing carries over between faults, a count of times
  // included. The body has to be JSON even under an error status, since parse throws otherwise; a
  // caller that asks for the status gets 0 when none arrived.
  nlohmann::json answer(const std::string& fault, int* status = nullptr) {
    ServiceUnderTest service(dir_.path(), {"--fault", fault});
    const RawReply reply = exchange(service.servicePort(), {"GET", kRelease});
    if (status) *status = reply.status.value_or(0);
    return nlohmann::json::parse(reply.body);
  }
  // Worked out from the package on disk, not taken from an answer, so it can serve as the expected
  // value.
  std::string digest() { return sha256sum(dir_ / kName); }
};

TEST_F(ServiceFault, AnswerSwitchesChangeOnlyTheirField) {
  // The return type deduced here is a plain value, so the member is copied out before the
  // temporary answer dies. Returning a reference would leave it dangling.
  const auto result = [&](const std::string& fault) { return answer(fault)["result"]; };
  // The name itself must be missing; a null or an empty string would not do.
  EXPECT_FALSE(result("service,digest=none").contains("fileSha256"));
  EXPECT_EQ(result("service,digest=none")["fileSize"], kSize);

  const std::string wrong = result("service,digest=wrong")["fileSha256"];
  EXPECT_EQ(wrong.size(), 64u);
  EXPECT_NE(wrong, digest());
  // With the first 63 characters equal and the whole different, the change sits in the last one. A
  // comparison of just the beginning would miss it.
  EXPECT_EQ(wrong.substr(0, 63), digest().substr(0, 63));

  std::string upper = digest();
  // The cast keeps toupper within its allowed range, which excludes negative char values. Digits
  // come back unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(result("service,digest=upper")["fileSha256"], upper);
  // A value that isn't one of the keywords goes out as given, even at 8 characters where a full
  // digest has 64.
  EXPECT_EQ(result("service,digest=da39a3ee")["fileSha256"], "da39a3ee");

  // A sign makes the number relative, giving 300001 and 299999, while a bare 0 replaces the size
  // outright.
  EXPECT_EQ(result("service,size=+1")["fileSize"], kSize + 1);
  EXPECT_EQ(result("service,size=-1")["fileSize"], kSize - 1);
  EXPECT_EQ(result("service,size=0")["fileSize"], 0);
  EXPECT_EQ(result("service,size=0")["fileSha256"], digest());
}

TEST_F(ServiceFault, StatusKeepsTheValidAnswer) {
  for (const int code : {404, 429, 500, 503}) {
    int status = 0;
    // The status is written through the pointer while the body is parsed as usual: the code alone
    // tells this reply from a good one.
    const nlohmann::json body = answer("service,status=" + std::to_string(code), &status);
    EXPECT_EQ(status, code);
    EXPECT_EQ(body["succeed"], true);
    EXPECT_EQ(body["result"]["fileSha256"], digest());
  }
}

TEST_F(ServiceFault, HangTruncateAndEndlessReachTheEndpoint) {
  ServiceUnderTest hang(dir_.path(), {"--fault", "service,hang"});
  const RawReply silent = exchange(hang.servicePort(), {"GET", kRelease}, 300ms);
  EXPECT_EQ(silent.status, std::nullopt);
  EXPECT_EQ(silent.ending, Ending::stillOpen);

  ServiceUnderTest cut(dir_.path(), {"--fault", "service,truncate=10"});
  const RawReply truncated = exchange(cut.servicePort(), {"GET", kRelease});
  EXPECT_EQ(truncated.body.size(), 10u);
  // The cut ends in an orderly close, not a reset, so a client sees the loss only in the body,
  // which stops after 10 bytes.
  EXPECT_EQ(truncated.ending, Ending::closed);

  ServiceUnderTest endless(dir_.path(), {"--fault", "service,endless"});
  const RawReply flood = exchange(endless.servicePort(), {"GET", kRelease}, 10s, 0, kEndlessEnough);
  EXPECT_EQ(flood.status, 200);
  EXPECT_EQ(flood.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(flood.ending, Ending::stillOpen);
  // Searched for instead of compared at the start, because the raw body opens with the framing of
  // its first chunk. The text is the beginning of a normal answer whose version goes on without
  // end.
  EXPECT_NE(flood.body.find(R"({"succeed": true, "result": {"latestVersion": "9999)"),
            std::string::npos);
}


// coreutils' base64, so the service's own codec is not what judges it.
std::string coreutilsBase64(const TempDir& dir, const std::string& bytes, bool decode) {
  const std::filesystem::path file = dir / (decode ? "to-decode" : "to-encode");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the program opens the file. Binary and truncating, since the bytes must arrive exactly and a
  // second call reuses the name.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const ProgramResult result =
      runProgram("/usr/bin/base64", {decode ? "-d" : "-w0", file.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// --signature: the member as the signer wrote it, with an order of names and an extra name
// that only a service passing it on untouched keeps.
class SignedServiceFault : public ServiceFault {
 protected:
  SignedServiceFault() {
    // The base class is constructed by now, so the package exists and digest() can read it. The
    // size in the last line repeats kSize by hand and has to change with it.
    statement_ = "velmora-release-statement 1\nproduct velmora\nplatform macos\nseq 7\n"
                 "issued 1800000000\nexpires 1801000000\nversion 2.0.33\nfile x64 300000 " +
                 digest() + "\n";
    // The names are deliberately out of alphabetical order, which ordered_json keeps and plain
    // json would sort. The comment member mixes an integer, a fraction and a null, so a service
    // that rebuilt the member from the fields it knows would lose it. The 86 letters and two
    // equals signs are the length of 64 bytes in base64.
    member_ = nlohmann::ordered_json{
        {"signature", std::string(86, 'A') + "=="},
        {"statement", coreutilsBase64(work_, statement_, false)},
        {"keyId", "0123456789abcdef"},
        {"certificates", nlohmann::ordered_json::array({{{"certificate", "Y2VydA=="},
                                                         {"rootKeyId", "fedcba9876543210"},
                                                         {"signature", "c2ln"}}})},
        {"comment", {{"nested", nlohmann::ordered_json::array({1, 2.5, nullptr})}}}};
    // Written with indentation, while the checks compare compact dumps: whitespace between the
    // tokens is free to change, names, order and values are not.
    std::ofstream(work_ / "release.json") << nlohmann::ordered_json{
        {"releaseSignature", member_}}.dump(2);
  }

  nlohmann::ordered_json signedAnswer(const std::string& fault = "",
                                      const std::string& arch = "x64") {
    std::vector<std::string> args{"--signature", (work_ / "release.json").string()};
    // Without a fault the option is left out altogether, so the plain case runs with no switch at
    // all.
    if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
    ServiceUnderTest service(dir_.path(), args);
    const RawReply reply = exchange(
        service.servicePort(),
        {"GET", "/device/v1/releases/latest?platform=macos&arch=" + arch + "&currentVersion=1"});
    return nlohmann::ordered_json::parse(reply.body);
  }

  // Lists the names in the order they had in the text. That holds because the answer is parsed as
  // ordered_json; with plain json they would come out sorted and the order checks would prove
  // nothing.
  static std::vector<std::string> namesOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& item : object.items()) names.push_back(item.key());
    return names;
  }

  // Holds release.json and the base64 scratch files, apart from the directory the service is
  // given, so that they can't be mistaken for packages.
  TempDir work_;
  std::string statement_;
  nlohmann::ordered_json member_;
};

TEST_F(SignedServiceFault, TheMemberArrivesVerbatimAfterSucceedAndResultOnlyWithAPackage) {
  const nlohmann::ordered_json answer = signedAnswer();
  EXPECT_EQ(namesOf(answer), (std::vector<std::string>{"succeed", "result", "releaseSignature"}));
  // Comparing the dumps as text covers the order of names at each level as well as the values.
  EXPECT_EQ(answer["releaseSignature"].dump(), member_.dump());
  EXPECT_EQ(answer["result"]["fileSha256"], digest());

  // The digest and size switches still change only their field.
  const nlohmann::ordered_json lying = signedAnswer("service,digest=wrong,size=+1");
  EXPECT_EQ(lying["releaseSignature"].dump(), member_.dump());
  EXPECT_NE(lying["result"]["fileSha256"], digest());
  EXPECT_EQ(lying["result"]["fileSize"], kSize + 1);

  // The directory holds an x64 package only, so this request finds nothing to offer, and a
  // signature without a package must not be sent.
  const nlohmann::ordered_json none = signedAnswer("", "arm64");
  EXPECT_EQ(none["succeed"], false);
  EXPECT_FALSE(none.contains("releaseSignature")) << none.dump();
}

TEST_F(SignedServiceFault, SignatureSwitchesStripAlterOrReplaceTheMember) {
  const nlohmann::ordered_json stripped = signedAnswer("service,signature=strip");
  EXPECT_EQ(namesOf(stripped), (std::vector<std::string>{"succeed", "result"}));
  EXPECT_EQ(stripped["result"]["fileSha256"], digest());

  // Two switches in one fault must both take effect: the member becomes a bare string, and the
  // digest goes missing as well.
  const nlohmann::ordered_json garbage = signedAnswer("service,signature=garbage,digest=none");
  EXPECT_EQ(garbage["releaseSignature"], "garbage");
  EXPECT_FALSE(garbage["result"].contains("fileSha256"));

  // Only the statement changes, by exactly one byte of what it encodes.
  const nlohmann::ordered_json altered = signedAnswer("service,signature=alter")["releaseSignature"];
  // Putting the original statement back leaves the other members as they arrived. The assignment
  // keeps the name's place, so equal dumps prove that nothing else was changed or moved.
  nlohmann::ordered_json rest = altered;
  rest["statement"] = member_["statement"];
  EXPECT_EQ(rest.dump(), member_.dump());
  const std::string bytes = coreutilsBase64(work_, altered["statement"].get<std::string>(), true);
  // Has to stop the test on a mismatch, because the loop below uses one index for both strings.
  ASSERT_EQ(bytes.size(), statement_.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != statement_[i] ? 1 : 0;
  EXPECT_EQ(differing, 1u) << bytes;

  // The first answer only: times counts as for any other switch.
  ServiceUnderTest once(dir_.path(), {"--signature", (work_ / "release.json").string(), "--fault",
                                      "service,times=1,signature=strip"});
  // Each call sends a new request to the same service, which is what uses up the single time. A
  // missing member comes back as null instead of throwing, so the first call can be checked for it
  // and the second must bring the full member.
  const auto member = [&] {
    return nlohmann::ordered_json::parse(exchange(once.servicePort(), {"GET", kRelease}).body)
        .value("releaseSignature", nlohmann::ordered_json());
  };
  EXPECT_TRUE(member().is_null());
  EXPECT_EQ(member().dump(), member_.dump());
}

}  // namespace
}  // namespace velmora::testing
