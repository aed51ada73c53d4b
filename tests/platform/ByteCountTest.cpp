/*
 * Checks formatByteCount against a table of sizes and their expected texts.
 */
#include <gtest/gtest.h>

#include "platform/ByteCount.h"

namespace velmora {
namespace {

TEST(ByteCount, DecimalFileStyle) {
  // Units step by 1000; 999'999 would round to 1000 KB, so it is expected in the next unit.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1 KB"},          {36'499, "36 KB"},       {999'499, "999 KB"},
      {999'999, "1.0 MB"},     {36'238'238, "36.2 MB"}, {84'830'116, "84.8 MB"},
      {94'425'560, "94.4 MB"}, {255'424'488, "255.4 MB"}, {1'073'741'824, "1.1 GB"},
      {-2000, "-2 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

}  // namespace
}  // namespace velmora
