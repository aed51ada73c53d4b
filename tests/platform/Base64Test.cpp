/*
 * Checks base64 both ways: encoded text is padded and decodes back to its bytes, while the strict
 * decoder gives nullopt for other spellings.
 */
#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace velmora {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesItsOwnText) {
  // The explicit length 4 keeps the last string from ending at its leading zero byte.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("\x00\xff\x10\x80", 4)}) {
    const std::string text = encodeBase64(bytes);
    EXPECT_EQ(text.size() % 4, 0u) << text;
    EXPECT_EQ(decodeBase64Strict(text), bytes) << text;
  }
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
}

// Every other spelling of the same bytes, and everything that is not base64 at all.
TEST(Base64, TakesOnlyTheCanonicalText) {
  // In "Zm9=" the 9 (61) sets a leftover bit that the 8 (60) of "Zm8=" leaves zero.
  for (const char* text : {"Zm8", "Zm9=", "Zg=", "Zh==", "Zm8=Zm8=", "Zg==Zg==", "Z===", "====", "Zm 8=", "Zm8=\n",
                           " Zm8=", "Zm-8", "Zm_8", "Zm8*", "=Zm8", "Zm=8"}) {
    EXPECT_EQ(decodeBase64Strict(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(decodeBase64Strict("Zg=="), "f");
  EXPECT_EQ(decodeBase64Strict("+/8="), "\xfb\xff");
}

}  // namespace
}  // namespace velmora
