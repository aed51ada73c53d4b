#include <gtest/gtest.h>

#include <cmath>

#include "platform/DecimalText.h"

namespace velmora {
namespace {

TEST(DecimalText, ShortestRoundTripWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},       {0.5, "0.5"},        {460.0, "460.0"},     {0.1, "0.1"},
      {2.25, "2.25"},     {0.0, "0.0"},        {-1.5, "-1.5"},       {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1e16, "1e+16"},     {123456789.0, "123456789.0"},
      {INFINITY, "inf"},  {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortestDecimal(value), text) << text;
  EXPECT_EQ(shortestDecimal(NAN), "nan");
}

}  // namespace
}  // namespace velmora
