// The fault switches that act on Range requests, and the body ends within a range, seen byte
// for byte by a plain socket client.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "RawHttp.h"
#include "ServiceUnderTest.h"
#include "support/TempDir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The rows below spell out numbers that follow from this size: the last byte is 299999 and an
// honest Content-Range ends in /300000. Changing it means working those rows out again.
constexpr std::size_t kSize = 300'000;
const std::string kName = "Velmora-2.0.33-x64.tar.xz";
// Must stay below kName: objects in one source file are initialised in the order of their
// definitions.
const std::string kPath = "/packages/" + kName;
const std::string kWhole = std::to_string(kSize);

// One request under one fault, and the answer it must get. The defaults describe a complete 206 to
// a GET, so a row names what differs from that. Rows use designated initialisers, which have to
// follow the order of the fields, so moving a field here breaks rows that set it.
struct RangeFaultRow {
  std::string name;
  // Passed on as a single --fault argument, which may join several switches with commas.
  std::string fault;  // aimed at route 1
  std::string range;  // the Range header's value; "" for none
  std::string method = "GET";
  // 200 is for rows where the range is ignored, not supported or not asked for. 416 is for a shift
  // beyond the file: 299500 + 1000 = 300500, past the last byte 299999.
  int status = 206;
  // Tells the two refusals apart. With ranges=none the route says "none" and sends the whole file;
  // with ranges=ignore it still claims "bytes" and sends the whole file all the same.
  std::string acceptRanges = "bytes";
  std::optional<std::string> contentRange;            // nothing: no such header
  // Leaving this out skips the Content-Length check. A cut does not alter the announced length:
  // truncate=1000 on bytes=100000- still announces 300000 - 100000 = 200000 bytes and sends 1000,
  // which is how a client can notice the loss.
  std::optional<std::pair<std::size_t, std::size_t>> announced;  // the file's span (first, length)
  // A position and a length in the file. {0, 0} demands an empty body, as for HEAD, whereas
  // leaving it out skips the check, as the 416 row does.
  std::optional<std::pair<std::size_t, std::size_t>> body;       // Content-Length names `announced`
  // truncate ends in an ordinary close even though the body is short, reset-after in a reset, and
  // hang-after or a slow trickle leaves the connection open.
  Ending ending = Ending::closed;
  // How long silence must last before the connection counts as still open. Rows that expect an end
  // keep the long wait, so a slow machine is not taken for a hang; rows that expect stillOpen
  // shorten it, because they have to sit it out.
  std::chrono::milliseconds quiet = 10s;
  // Silence counts only once the body holds this many bytes. The hanging rows set it to the 1000
  // bytes they expect, so a slow start cannot end the read too early.
  std::size_t settle = 0;
};

// Shows what is needed to repeat a failed row by hand: the request and the fault, without the
// expected values.
void PrintTo(const RangeFaultRow& row, std::ostream* os) {
  *os << row.method << " Range '" << row.range << "' with --fault " << row.fault;
}

// GoogleTest builds a new fixture for each test, so every row gets its own folder and package
// file.
class RangeFault : public ::testing::TestWithParam<RangeFaultRow> {
 protected:
  RangeFault() {
    writePattern(dir_ / kName, kSize, 17);
    // Read back from disk, so replies are compared with what the service has to serve. The file
    // must have been written before this.
    file_ = fileBytes(dir_ / kName);
  }
  TempDir dir_;
  std::string file_;
};

TEST_P(RangeFault, AnswersAsTheFaultSays) {
  const RangeFaultRow& row = GetParam();
  ServiceUnderTest service(dir_.path(), {"--fault", row.fault});
  // exchange wants complete header lines, so the line end is added here. A row without a range
  // sends no Range header at all, rather than one with no value.
  const std::string header = row.range.empty() ? "" : "Range: " + row.range + "\r\n";
  const RawReply reply =
      exchange(service.routePort(1), {row.method, kPath, header}, row.quiet, row.settle);
  EXPECT_EQ(reply.status, row.status) << reply.head;
  EXPECT_EQ(reply.header("Accept-Ranges"), row.acceptRanges) << reply.head;
  // Both sides are optional, so a row that leaves contentRange out demands that the header be
  // absent.
  EXPECT_EQ(reply.header("Content-Range"), row.contentRange) << reply.head;
  EXPECT_EQ(reply.ending, row.ending);
  if (row.announced) {
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(row.announced->second)) << reply.head;
  }
  if (row.body) {
    // ASSERT ends the test on a wrong size, as comparing the bytes would then add nothing.
    ASSERT_EQ(reply.body.size(), row.body->second);
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both strings on a mismatch, up
    // to 300'000 bytes each.
    EXPECT_TRUE(reply.body == file_.substr(row.body->first, row.body->second))
        << "not the file's bytes " << row.body->first << " to "
        << row.body->first + row.body->second - 1;
  }
}

// Makes the row's name part of the test's name. GoogleTest accepts letters, digits and underscores
// there, and no two rows may share a name.
std::string printName(const ::testing::TestParamInfo<RangeFaultRow>& info) {
  return info.param.name;
}

// A false start moves both ends of the header and keeps the length: 1000 + 100 gives 1100-2099,
// and 1000 - 5000 stops at 0, giving 0-999, while the bytes sent stay the asked ones. A shift
// moves the bytes too: 1000-1999 less 1500 is -500 to 499, and what lies before the file is
// dropped, leaving 500 bytes. With both, the claim counts from the shifted start: 1000 + 500 - 500
// = 1000, so the header looks right over bytes that begin at 1500. The suffix range bytes=-5000
// starts at 300000 - 5000 = 295000.
INSTANTIATE_TEST_SUITE_P(
    Switches, RangeFault,
    ::testing::Values(
        // Body ends count from the first byte of the range.
        RangeFaultRow{.name = "TruncateWithinARange",
                      .fault = "route=1,truncate=1000",
                      .range = "bytes=100000-",
                      .contentRange = "bytes 100000-299999/300000",
                      .announced = {{100000, 200000}},
                      .body = {{100000, 1000}}},
        RangeFaultRow{.name = "TruncatePastTheRange",
                      .fault = "route=1,truncate=1M",
                      .range = "bytes=200000-299999",
                      .contentRange = "bytes 200000-299999/300000",
                      .announced = {{200000, 100000}},
                      .body = {{200000, 100000}}},
        RangeFaultRow{.name = "HangAfterWithinARange",
                      .fault = "route=1,hang-after=1000",
                      .range = "bytes=100000-199999",
                      .contentRange = "bytes 100000-199999/300000",
                      .announced = {{100000, 100000}},
                      .body = {{100000, 1000}},
                      .ending = Ending::stillOpen,
                      .quiet = 300ms,
                      .settle = 1000},
        RangeFaultRow{.name = "TrickleWithinARange",
                      .fault = "route=1,trickle-after=1000,trickle-every=20000",
                      .range = "bytes=100000-199999",
                      .contentRange = "bytes 100000-199999/300000",
                      .announced = {{100000, 100000}},
                      .body = {{100000, 1000}},
                      .ending = Ending::stillOpen,
                      .quiet = 300ms,
                      .settle = 1000},
        RangeFaultRow{.name = "ResetAfterWithinARange",
                      .fault = "route=1,reset-after=1000",
                      .range = "bytes=-5000",
                      .contentRange = "bytes 295000-299999/300000",
                      .announced = {{295000, 5000}},
                      .body = {{295000, 1000}},
                      .ending = Ending::reset},
        // A route that does not honour ranges.
        RangeFaultRow{.name = "IgnoreRange",
                      .fault = "route=1,ranges=ignore",
                      .range = "bytes=100-199",
                      .status = 200,
                      .announced = {{0, kSize}},
                      .body = {{0, kSize}}},
        RangeFaultRow{.name = "IgnoreAnUnsatisfiableRange",
                      .fault = "route=1,ranges=ignore",
                      .range = "bytes=300000-",
                      .status = 200,
                      .body = {{0, kSize}}},
        RangeFaultRow{.name = "NoRanges",
                      .fault = "route=1,ranges=none",
                      .range = "bytes=100-199",
                      .status = 200,
                      .acceptRanges = "none",
                      .announced = {{0, kSize}},
                      .body = {{0, kSize}}},
        RangeFaultRow{.name = "NoRangesSaidToHead",
                      .fault = "route=1,ranges=none",
                      .method = "HEAD",
                      .status = 200,
                      .acceptRanges = "none",
                      .announced = {{0, kSize}},
                      .body = {{0, 0}}},
        RangeFaultRow{.name = "NoRangesCutMidBody",
                      .fault = "route=1,ranges=none,truncate=1000",
                      .range = "bytes=5000-",
                      .status = 200,
                      .acceptRanges = "none",
                      .announced = {{0, kSize}},
                      .body = {{0, 1000}}},
        // A 206 whose Content-Range lies; the bytes are the asked ones.
        RangeFaultRow{.name = "StartLater",
                      .fault = "route=1,content-range-start=+100",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1100-2099/300000",
                      .announced = {{1000, 1000}},
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "StartEarlierStopsAtZero",
                      .fault = "route=1,content-range-start=-5000",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 0-999/300000",
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "StartGiven",
                      .fault = "route=1,content-range-start=0",
                      .range = "bytes=150000-",
                      .contentRange = "bytes 0-149999/300000",
                      .body = {{150000, 150000}}},
        RangeFaultRow{.name = "TotalLarger",
                      .fault = "route=1,content-range-total=+1",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1000-1999/300001",
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "TotalGiven",
                      .fault = "route=1,content-range-total=5000",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1000-1999/5000",
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "TotalUnknown",
                      .fault = "route=1,content-range-total=*",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1000-1999/*",
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "StartAndTotal",
                      .fault = "route=1,content-range-start=+10,content-range-total=-1",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1010-2009/299999",
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "Verbatim",
                      .fault = "route=1,content-range=bytes 5-9/10",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 5-9/10",
                      .announced = {{1000, 1000}},
                      .body = {{1000, 1000}}},
        RangeFaultRow{.name = "NoContentRange",
                      .fault = "route=1,content-range=",
                      .range = "bytes=1000-1999",
                      .body = {{1000, 1000}}},
        // Other bytes than the asked ones.
        RangeFaultRow{.name = "ShiftedLater",
                      .fault = "route=1,range-shift=+500",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1500-2499/300000",
                      .announced = {{1500, 1000}},
                      .body = {{1500, 1000}}},
        RangeFaultRow{.name = "ShiftedEarlierCutAtTheStart",
                      .fault = "route=1,range-shift=-1500",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 0-499/300000",
                      .announced = {{0, 500}},
                      .body = {{0, 500}}},
        RangeFaultRow{.name = "ShiftedPastTheEnd",
                      .fault = "route=1,range-shift=+1000",
                      .range = "bytes=299500-",
                      .status = 416,
                      .contentRange = "bytes */300000"},
        RangeFaultRow{.name = "ShiftedUnderTheAskedHeader",
                      .fault = "route=1,range-shift=+500,content-range-start=-500",
                      .range = "bytes=1000-1999",
                      .contentRange = "bytes 1000-1999/300000",
                      .announced = {{1500, 1000}},
                      .body = {{1500, 1000}}},
        RangeFaultRow{.name = "ShiftedOnHead",
                      .fault = "route=1,range-shift=+500",
                      .range = "bytes=1000-1999",
                      .method = "HEAD",
                      .contentRange = "bytes 1500-2499/300000",
                      .announced = {{1500, 1000}},
                      .body = {{0, 0}}},
        RangeFaultRow{.name = "RequestWithoutRangeUntouched",
                      .fault = "route=1,content-range-start=+100,range-shift=+5",
                      .status = 200,
                      .announced = {{0, kSize}},
                      .body = {{0, kSize}}}),
    printName);

// After its first bytes a trickle goes on to the end, each byte after its own pause.
TEST_F(RangeFault, ATrickleSendsTheRestOneByteAtATime) {
  // TEST_F reuses the fixture's file without a row, so GetParam must not be called here.
  ServiceUnderTest service(dir_.path(), {"--fault", "route=1,trickle-after=1000,trickle-every=100"});
  // Taken after the service object is built, so its start-up does not count towards the measured
  // time.
  const auto started = std::chrono::steady_clock::now();
  // Both ends of a range are included, so 2000-3004 is 1005 bytes: 1000 at once and 5 in the
  // trickle. The default quiet time of 10 s is far longer than a 100 ms pause, so the read goes on
  // to the close.
  const RawReply reply = exchange(service.routePort(1), {"GET", kPath, "Range: bytes=2000-3004\r\n"});
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);  // five pauses, one per byte
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.ending, Ending::closed);
  EXPECT_TRUE(reply.body == file_.substr(2000, 1005)) << reply.body.size() << " bytes";
}

}  // namespace
}  // namespace velmora::testing
