// The one judge of an answer to a Range request, for a resumed download and for a piece alike.
#include "download/ContentRange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

struct Answer {
  const char* name;
  long status;
  std::optional<std::string> contentRange;
  std::optional<std::int64_t> contentLength;
  bool taken;
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

http::ResponseHead headOf(const Answer& answer) {
  http::ResponseHead head;
  head.status = answer.status;
  head.contentLength = answer.contentLength;
  if (answer.contentRange) head.headers.push_back({"content-range", *answer.contentRange});
  return head;
}

class ExactAnswer : public ::testing::TestWithParam<Answer> {};

// Asked: bytes 100-199 of a 1000-byte file.
TEST_P(ExactAnswer, TakesOnlyTheSpanThatWasAsked) {
  const Answer answer = GetParam();
  EXPECT_EQ(ContentRange::ofExactAnswer(headOf(answer), 100, 100, 1000).has_value(), answer.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExactAnswer,
    ::testing::Values(Answer{"TheSpan", 206, "bytes 100-199/1000", 100, true},
                      Answer{"TheSpanWithoutALength", 206, "bytes 100-199/1000", std::nullopt, true},
                      Answer{"AnotherStatus", 200, "bytes 100-199/1000", 100, false},
                      Answer{"NoContentRange", 206, std::nullopt, 100, false},
                      Answer{"AnotherStart", 206, "bytes 101-200/1000", 100, false},
                      Answer{"AShorterSpan", 206, "bytes 100-198/1000", 99, false},
                      Answer{"AnotherTotal", 206, "bytes 100-199/1001", 100, false},
                      Answer{"AnUnknownTotal", 206, "bytes 100-199/*", 100, false},
                      Answer{"ALengthThatDisagrees", 206, "bytes 100-199/1000", 101, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest of the file from 600: with the total known, and taken from the answer when it is not.
TEST(ExactAnswerOfTheRest, IsTheRestOfTheKnownOrAnsweredTotal) {
  const auto rest = [](const char* range, std::optional<std::int64_t> total) {
    return ContentRange::ofExactAnswer(headOf({"", 206, range, std::nullopt, true}), 600, std::nullopt, total);
  };
  EXPECT_TRUE(rest("bytes 600-999/1000", 1000));
  EXPECT_FALSE(rest("bytes 600-998/1000", 1000));
  EXPECT_FALSE(rest("bytes 600-1000/1001", 1000));
  ASSERT_TRUE(rest("bytes 600-1000/1001", std::nullopt));
  EXPECT_EQ(rest("bytes 600-1000/1001", std::nullopt)->total, 1001);
  EXPECT_FALSE(rest("bytes 600-999/1001", std::nullopt));
}

}  // namespace
}  // namespace velmora
