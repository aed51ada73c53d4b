#include <gtest/gtest.h>

#include "platform/UnicodeText.h"

namespace velmora {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII\n", true},
      {"解压失败：", true},
      {"\xF0\x9F\x98\x80", true},      // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {std::string("a\0b", 3), true},  // NUL is a character like any other
      {"\xFF", false},                 // never a UTF-8 byte
      {"\x80", false},                 // continuation without a lead
      {"\xC0\xAF", false},             // overlong "/"
      {"\xE0\x80\xAF", false},         // overlong, three bytes
      {"\xED\xA0\x80", false},         // surrogate U+D800
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xE6\x9E", false},             // cut short
      {"ok\xE6\x9E\xB6\xC3", false},   // cut short at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace velmora
