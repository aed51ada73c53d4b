/*
 * Runs a table of Range header values and body sizes through answerRange and checks which kind of
 * answer comes back: the whole body, a span of bytes or a refusal. A row carries its expected
 * RangeAnswer, and a single parameterized test compares the kind first and the offsets only when
 * the answer is a span.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ByteRange.h"

namespace velmora::devservice {
namespace {

struct RangeCase {
  std::string header;
  std::int64_t size;
  RangeAnswer expected;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << "'" << c.header << "' of " << c.size; }

class RangeHeader : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeHeader, GivesTheSpanOrRefuses) {
  const RangeCase& c = GetParam();
  const RangeAnswer answer = answerRange(c.header, c.size);
  // ASSERT ends the test on a mismatch, so the std::get below cannot throw on an expected value of
  // another kind.
  ASSERT_EQ(answer.index(), c.expected.index()) << "'" << c.header << "' of " << c.size;
  if (const auto* span = std::get_if<ByteSpan>(&answer)) {
    const ByteSpan& want = std::get<ByteSpan>(c.expected);
    EXPECT_EQ(span->first, want.first) << c.header;
    EXPECT_EQ(span->last, want.last) << c.header;
  }
}

// Both ends are inclusive and the last one is clipped: 990-5000 of 1000 gives 990 to 999, and the
// suffix -100 starts at 1000 - 100 = 900.
INSTANTIATE_TEST_SUITE_P(
    Headers, RangeHeader,
    ::testing::Values(
        RangeCase{"", 1000, WholeBody{}}, RangeCase{"bytes=0-99", 1000, ByteSpan{0, 99}},
        RangeCase{"bytes=999-999", 1000, ByteSpan{999, 999}},
        RangeCase{"bytes=900-", 1000, ByteSpan{900, 999}},
        RangeCase{"bytes=990-5000", 1000, ByteSpan{990, 999}},
        RangeCase{"bytes=-100", 1000, ByteSpan{900, 999}},
        RangeCase{"bytes=-5000", 1000, ByteSpan{0, 999}},
        RangeCase{"bytes=1000-", 1000, Unsatisfiable{}},
        RangeCase{"bytes=1000-1001", 1000, Unsatisfiable{}},
        RangeCase{"bytes=5-2", 1000, Unsatisfiable{}}, RangeCase{"bytes=-0", 1000, Unsatisfiable{}},
        RangeCase{"bytes=0-0", 0, Unsatisfiable{}}, RangeCase{"bytes=-1", 0, Unsatisfiable{}},
        RangeCase{"bytes=0-1,5-6", 1000, Unsatisfiable{}},
        RangeCase{"bytes=-", 1000, Unsatisfiable{}}, RangeCase{"bytes=a-b", 1000, Unsatisfiable{}},
        RangeCase{"bytes= 0-1", 1000, Unsatisfiable{}},
        RangeCase{"bytes=99999999999999999999-", 1000, Unsatisfiable{}},
        RangeCase{"items=0-1", 1000, Unsatisfiable{}}));

}  // namespace
}  // namespace velmora::devservice
