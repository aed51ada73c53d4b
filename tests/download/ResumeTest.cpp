// Resuming and retrying, through the route loop the window and the self-test share, against the
// release service's route faults on 127.0.0.1. The service's traffic counts say how many bytes
// each run fetched.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "download/DownloadError.h"
#include "download/DownloadTestSupport.h"
#include "download/RouteLoop.h"
#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "platform/StopToken.h"
#include "release-service/ServiceUnderTest.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kSize = 1'000'000;
const std::string kName = "Velmora-2.0.33-universal.tar.xz";

struct Traffic {
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  std::int64_t rangeRequests = 0;
};

// From the service's GET /stats: everything, and the Range requests, of every route together.
Traffic trafficOf(const testing::ServiceUnderTest& service) {
  const http::Reply reply = http::get(service.serviceBase() + "/stats", 5s, 1 << 20);
  Traffic traffic;
  std::istringstream lines(reply.body);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, route, kind, requestsWord, bytesWord;
    std::int64_t requests = 0, bytes = 0;
    words >> first;
    if (first == "total") {
      words >> requestsWord >> traffic.requests >> bytesWord >> traffic.bytes;
    } else if (first == "route" && (words >> route >> kind >> requestsWord >> requests >> bytesWord >> bytes) &&
               kind == "get-range") {
      traffic.rangeRequests += requests;
    }
  }
  return traffic;
}

struct Outcome {
  std::optional<DownloadedFile> file;
  std::exception_ptr error;
  std::vector<std::string> events;  // "begin N", "failed N", "follow N", "finished N", "abandoned N"
  Traffic traffic;
};

class Resume : public ::testing::Test {
 protected:
  Resume() {
    fs::create_directories(root / "packages");
    testing::writePattern(root / "packages" / kName, kSize, 3);
    digest = testing::sha256sum(root / "packages" / kName);
  }

  struct Options {
    std::optional<fs::path> keptFile;
    std::optional<std::int64_t> stopAt;  // a cancel once this many bytes have arrived
    std::function<void()> afterAFailedRoute;
  };

  Outcome download(int routes, const std::vector<std::string>& faults, const Options& options = {}) {
    std::vector<std::string> args{"--routes", std::to_string(routes)};
    for (const auto& fault : faults) {
      args.push_back("--fault");
      args.push_back(fault);
    }
    testing::ServiceUnderTest service(root / "packages", args);
    std::vector<Mirror> mirrors;
    for (int route = 1; route <= routes; ++route) {
      mirrors.push_back({"Route " + std::to_string(route), *parseHttpUrl(service.topology().packageUrl(route, kName))});
    }
    Outcome run;
    stop_source stop;
    RouteLoop::Hooks hooks;
    hooks.beginRoute = [&](std::size_t number, const Mirror&) {
      run.events.push_back("begin " + std::to_string(number));
      auto progress = [&stop, &options](const DownloadProgress& report) {
        if (options.stopAt && report.received >= *options.stopAt) stop.request_stop();
      };
      return std::make_shared<Downloader>(progress, DownloaderSettings{.idleTimeout = 2s});
    };
    hooks.routeFailed = [&](std::size_t number, const Mirror&, std::exception_ptr) {
      run.events.push_back("failed " + std::to_string(number));
      if (options.afterAFailedRoute) options.afterAFailedRoute();
    };
    hooks.followRoute = [&](std::size_t number, const fs::path&) {
      run.events.push_back("follow " + std::to_string(number));
      return RouteLoop::Follower{[&run, number](std::int64_t) { run.events.push_back("finished " + std::to_string(number)); },
                                 [&run, number] { run.events.push_back("abandoned " + std::to_string(number)); }};
    };
    KeptFile kept;
    if (options.keptFile) {
      kept.path = *options.keptFile;
      kept.descriptor.reset(::open(kept.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }
    try {
      run.file = RouteLoop::download(mirrors, {static_cast<std::int64_t>(kSize), digest}, root / "work", hooks,
                                     stop.get_token(), options.keptFile ? &kept : nullptr);
    } catch (...) {
      run.error = std::current_exception();
    }
    run.traffic = trafficOf(service);
    return run;
  }

  // The run delivered the right package, whole, having fetched at most `factor` times its size.
  void expectDelivered(const Outcome& run, double factor) {
    ASSERT_FALSE(run.error) << "the run failed";
    ASSERT_TRUE(run.file) << "no route delivered";
    EXPECT_EQ(run.file->sha256, digest);
    EXPECT_EQ(testing::sha256sum(run.file->file), digest);
    EXPECT_LE(static_cast<double>(run.traffic.bytes), factor * kSize) << run.traffic.bytes << " bytes fetched";
  }

  testing::TempDir root;
  std::string digest;
};

TEST_F(Resume, ACutIsContinuedOnTheSameRoute) {
  const Outcome run = download(1, {"route=1,method=GET,times=1,truncate=600000"});
  expectDelivered(run, 1.1);
  EXPECT_EQ(run.traffic.rangeRequests, 1);
  EXPECT_EQ(run.events, (std::vector<std::string>{"begin 1", "follow 1", "finished 1"}));
}

// Every answer of route 1 breaks off: after its retries, the next route continues, and the
// follower sees one file grow across both.
TEST_F(Resume, ARouteThatKeepsBreakingOffIsContinuedOnTheNext) {
  const Outcome run = download(2, {"route=1,method=GET,truncate=150000"});
  expectDelivered(run, 1.1);
  // One follower, started for route 1, sees the whole file.
  EXPECT_EQ(run.events, (std::vector<std::string>{"begin 1", "follow 1", "failed 1", "begin 2", "finished 1"}));
  EXPECT_EQ(run.traffic.rangeRequests, 3);  // two retries on route 1, the rest on route 2
}

// What a route brought is in the file by the time its failure is reported, not only once the
// package is done: a run that ends while it waits for the next route keeps every byte.
TEST_F(Resume, TheBytesOfAFailedRouteAreInTheFileWhenItsFailureIsReported) {
  std::string kept;
  const Outcome run = download(2, {"route=1,method=GET,truncate=150000"},
                               {.afterAFailedRoute = [&] { kept = testing::fileBytes(root / "work" / kName); }});
  expectDelivered(run, 1.1);
  EXPECT_EQ(kept.size(), 450'000u) << "three answers of 150000 bytes each";
  EXPECT_TRUE(kept == testing::fileBytes(root / "packages" / kName).substr(0, kept.size()));
}

// The rows of a route that will not continue: each time the package starts over, and still only
// the right bytes are delivered.
struct Refusal {
  std::string name;
  std::string fault;   // on route 1's answers to a Range request
  double factor;       // bytes fetched at most, as a multiple of the package
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class ResumeRefusal : public Resume, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ResumeRefusal, StartsOverAndDeliversTheRightBytes) {
  const Outcome run = download(1, {"route=1,method=GET,times=1,truncate=400000", "route=1,method=GET," + GetParam().fault});
  expectDelivered(run, GetParam().factor);
}

// clang-format off
const Refusal kRefusals[] = {
    // A 200 to a Range request is taken from its start: the cut bytes are fetched again.
    {"WholeBodyInsteadOfTheRest", "ranges=ignore", 1.41},
    {"RangesRefusedOutright", "ranges=none", 1.41},
    // A 206 whose Content-Range is not exactly the asked rest: nothing of it is kept (what the
    // service had already pushed into the connection counts as fetched all the same).
    {"WrongStart", "content-range-start=+100", 2.0},
    {"WrongTotal", "content-range-total=+1", 2.0},
    {"NoContentRange", "content-range=", 2.0},
    {"ShiftedSpan", "range-shift=+100", 2.0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, ResumeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

// A route whose 206 says exactly what was asked but sends other bytes: the final check finds
// it, the whole file is thrown away and fetched once more from the start.
TEST_F(Resume, ALyingRouteAfterAResumeNeverGetsWrongBytesThrough) {
  const Outcome single = download(1, {"route=1,method=GET,times=1,truncate=400000",
                                  "route=1,method=GET,range-shift=-100,content-range-start=+100"});
  expectDelivered(single, 2.5);

  const Outcome two = download(2, {"route=2,method=GET,times=1,truncate=400000",
                               "route=2,method=GET,range-shift=-100,content-range-start=+100",
                               "route=1,method=GET,times=1,status=503", "route=1,method=GET,times=1,status=503",
                               "route=1,method=GET,times=1,status=503"});
  // Route 1 gives up after its retries; route 2 lies after its cut; route 1 fetches it all.
  expectDelivered(two, 2.5);
  EXPECT_EQ(two.events, (std::vector<std::string>{"begin 1", "follow 1", "failed 1", "begin 2", "abandoned 1",
                                                  "failed 2", "begin 1", "follow 1", "finished 1"}));
}

// Every change of the loop's state is one line of the download trace, in order.
TEST_F(Resume, EveryChangeOfStateIsTraced) {
  const fs::path trace = root / "dl-trace.log";
  const testing::ScopedEnvironment tracing("VELMORA_DL_TRACE", trace.string());
  expectDelivered(download(2, {"route=1,method=GET,status=404", "route=2,method=GET,times=1,status=503"}), 1.0);
  std::ifstream in(trace);
  std::vector<std::string> changes;
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find("] route "); at != std::string::npos) changes.push_back(line.substr(at + 2));
  }
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "route 1: starting \u2192 attempting", "route 1: attempting \u2192 given up",
                         "route 1: given up \u2192 starting", "route 2: starting \u2192 attempting",
                         "route 2: attempting \u2192 retrying", "route 2: retrying \u2192 attempting",
                         "route 2: attempting \u2192 delivered"}));
}

// Statuses that say "a moment later" are asked again (at most twice); others move on at once.
TEST_F(Resume, TransientStatusesAreRetriedOthersAreNot) {
  const Outcome twice = download(1, {"route=1,method=GET,times=2,status=503"});
  expectDelivered(twice, 1.0);
  EXPECT_EQ(twice.traffic.requests, 3);

  const Outcome thrice = download(2, {"route=1,method=GET,status=429"});
  expectDelivered(thrice, 1.0);
  EXPECT_EQ(thrice.events, (std::vector<std::string>{"begin 1", "follow 1", "failed 1", "begin 2", "finished 1"}));
  EXPECT_EQ(thrice.traffic.requests, 4);

  const Outcome missing = download(2, {"route=1,method=GET,status=404"});
  expectDelivered(missing, 1.0);
  EXPECT_EQ(missing.traffic.requests, 2);
}

// An earlier run's partial package is continued; one that is wrong is found by the final
// check and fetched again; a place that cannot be written leaves the download to the work folder.
TEST_F(Resume, ACancelledRunsPartialIsContinuedByTheNextRun) {
  const fs::path kept = root / "cache" / kName;
  fs::create_directories(kept.parent_path());
  // 1 MB/s: the cancel comes close to 40 % of the package.
  const Outcome first = download(1, {"route=1,method=GET,rate=1M"}, {kept, kSize * 4 / 10});
  ASSERT_TRUE(first.error);
  EXPECT_THROW(std::rethrow_exception(first.error), Cancelled);
  const auto left = fs::file_size(kept);
  EXPECT_GE(left, kSize * 4 / 10);
  EXPECT_LT(left, kSize);

  const Outcome second = download(1, {}, {kept});
  expectDelivered(second, 0.65);
  EXPECT_EQ(second.traffic.bytes, static_cast<std::int64_t>(kSize - left));
}

// A route that answers the Range request with a status that has nothing to do with the range
// (busy, missing, too slow) is judged by that status: the kept bytes stay, and the next route,
// or the same one after its retries, fetches only the rest.
TEST_F(Resume, AStatusInsteadOfTheRestKeepsWhatWasKept) {
  const std::string start = testing::fileBytes(root / "packages" / kName).substr(0, 400'000);
  for (const char* status : {"503", "404", "408"}) {
    SCOPED_TRACE(std::string("route 1 answers ") + status);
    const fs::path kept = root / "cache" / kName;
    fs::create_directories(kept.parent_path());
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << start;
    const Outcome run = download(2, {std::string("route=1,method=GET,status=") + status}, {kept});
    expectDelivered(run, 0.6);
    EXPECT_EQ(run.traffic.bytes, static_cast<std::int64_t>(kSize - start.size()));
    EXPECT_EQ(run.file->file, kept);
  }
  // Within one run: what a cut route brought stays when the next one is busy.
  const Outcome run = download(3, {"route=1,method=GET,times=1,truncate=600000", "route=1,method=GET,status=404",
                                   "route=2,method=GET,status=503"});
  expectDelivered(run, 1.0);
  EXPECT_EQ(run.traffic.bytes, static_cast<std::int64_t>(kSize));
}

// The whole rest arrives, but the answer gave no length and never ends its stream: the final
// check decides at once, instead of the idle limit failing a complete package.
TEST_F(Resume, AllBytesOfAnAnswerThatNeverEndsAreEnough) {
  const Outcome whole = download(1, {"route=1,method=GET,chunked,hang-after=" + std::to_string(kSize)});
  expectDelivered(whole, 1.0);

  const fs::path kept = root / "cache" / kName;
  fs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << testing::fileBytes(root / "packages" / kName).substr(0, 300'000);
  const Outcome rest = download(1, {"route=1,method=GET,chunked,hang-after=" + std::to_string(kSize - 300'000)}, {kept});
  expectDelivered(rest, 0.7);
  EXPECT_EQ(rest.traffic.rangeRequests, 1);
}

// A write that fails (here: past the process's file-size limit, which is lifted once the route
// has failed) keeps what was written before it, and the next route asks only for the rest.
TEST_F(Resume, AFailedWriteKeepsTheBytesBeforeIt) {
  testing::FileSizeLimit limit(600'000);
  ASSERT_TRUE(limit.inForce());
  const Outcome run = download(2, {}, {.afterAFailedRoute = [&] { limit.lift(); }});
  limit.lift();
  expectDelivered(run, 1.6);
  EXPECT_EQ(run.events, (std::vector<std::string>{"begin 1", "follow 1", "failed 1", "begin 2", "finished 1"}));
  EXPECT_EQ(run.traffic.rangeRequests, 1) << "route 2 started from nothing";
}

TEST_F(Resume, AWrongPartialIsThrownAwayAndFetchedAgain) {
  const fs::path kept = root / "cache" / kName;
  fs::create_directories(kept.parent_path());
  std::string wrong = testing::fileBytes(root / "packages" / kName).substr(0, 500'000);
  wrong[1234] ^= 0x55;
  std::ofstream(kept, std::ios::binary) << wrong;
  const Outcome run = download(1, {}, {kept});
  expectDelivered(run, 1.51);

  // Whole but wrong: nothing is asked for it, and the check sends it back all the same.
  std::string whole = testing::fileBytes(root / "packages" / kName);
  whole[999'999] ^= 0x01;
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << whole;
  const Outcome complete = download(1, {}, {kept});
  expectDelivered(complete, 1.0);
  EXPECT_EQ(complete.traffic.requests, 1);
}

TEST_F(Resume, AKeptFileThatCannotBeWrittenLeavesTheDownloadToTheWorkFolder) {
  std::ofstream(root / "not-a-folder") << "x";
  const Outcome run = download(1, {}, {root / "not-a-folder" / kName});
  expectDelivered(run, 1.0);
  EXPECT_EQ(run.file->file.parent_path(), root / "work");
}

}  // namespace
}  // namespace velmora
