/*
 * Checks the conversions between doubles and text: shortestDecimal must give the fewest digits
 * that still read back as the same value, and parseDecimal must accept a text only when the whole
 * of it is a number. The last test repeats both under a locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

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
  EXPECT_EQ(shortestDecimal(-INFINITY), "-inf");
  EXPECT_EQ(shortestDecimal(1.5e16), "1.5e+16");
  EXPECT_EQ(shortestDecimal(0.3), "0.3");
  // The smallest positive double, which one digit is enough to identify.
  EXPECT_EQ(shortestDecimal(5e-324), "5e-324");
}

TEST(DecimalText, ParsesAWholeNumberInTheCLocaleOnly) {
  // An empty optional marks a refused text. The hexadecimal 0x1p-2 is 1 times 2 to the power -2,
  // or 0.25.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0.5", 0.5},  {"3", 3.0},          {"1e3", 1000.0},   {"-2.25", -2.25},        {"0x1p-2", 0.25},
      {"", {}},      {" 1", {}},          {"1 ", {}},        {"1,5", {}},             {"abc", {}},
      {"1.5s", {}},  {"+0.5", 0.5},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseDecimal(text), value) << '"' << text << '"';
  // NaN is unequal even to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*parseDecimal("nan")));
  EXPECT_TRUE(std::isinf(*parseDecimal("inf")));
}

// The window's process runs in the user's locale, whose decimal separator may be a comma.
TEST(DecimalText, IgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because later setlocale calls may overwrite the returned string.
  const std::string saved = previous ? previous : "C";
  bool found = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      found = true;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(shortestDecimal(0.5), "0.5");
  EXPECT_EQ(parseDecimal("0.5"), 0.5);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace velmora
