/*
 * Pins the list of text keys, their raw names and their placeholder counts, and shows that an
 * L10nText compares by key and arguments together. The fixed positions work as anchors: a key
 * inserted before one shifts it, so adding a key means updating the size, the anchors and perhaps
 * the placeholder totals.
 */
#include <gtest/gtest.h>

#include "l10n/L10nText.h"
#include "l10n/LKey.h"

namespace velmora {
namespace {

TEST(LKey, EveryKeyWithItsName) {
  const auto& keys = allKeys();
  // Asserted, not just expected, since the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(keys.size(), 101u);
  EXPECT_EQ(keys.front(), LKey::windowTitle);
  EXPECT_EQ(keys[42], LKey::languageLabel);
  EXPECT_EQ(keys[57], LKey::versionLabel);
  EXPECT_EQ(keys[58], LKey::progressLabel);
  EXPECT_EQ(keys[71], LKey::refusedContradicts);
  EXPECT_EQ(keys[88], LKey::attemptCount);
  EXPECT_EQ(keys[89], LKey::btnQuitAndContinue);
  EXPECT_EQ(keys[92], LKey::errProxyAuth);
  EXPECT_EQ(keys.back(), LKey::statusWaitingNetwork);
  EXPECT_EQ(rawName(LKey::errHTTP), "errHTTP");
  EXPECT_EQ(keyFromRaw("errHTTP"), LKey::errHTTP);
  EXPECT_EQ(keyFromRaw("errhttp"), std::nullopt);
  // The round trip also rules out two keys sharing a raw name.
  for (LKey key : keys) EXPECT_EQ(keyFromRaw(rawName(key)), key);
}

TEST(LKey, PlaceholderCounts) {
  int ones = 0, twos = 0, threes = 0;
  for (LKey key : allKeys()) {
    ones += placeholderCount(key) == 1;
    twos += placeholderCount(key) == 2;
    threes += placeholderCount(key) == 3;
  }
  EXPECT_EQ(ones, 21);
  EXPECT_EQ(twos, 9);
  EXPECT_EQ(threes, 2);
  EXPECT_EQ(placeholderCount(LKey::routeSwitch), 3);
  EXPECT_EQ(placeholderCount(LKey::detailVersion), 2);
  EXPECT_EQ(placeholderCount(LKey::errArch), 1);
  EXPECT_EQ(placeholderCount(LKey::errClock), 2);
  EXPECT_EQ(placeholderCount(LKey::errSignIn), 0);
  EXPECT_EQ(placeholderCount(LKey::errProxyAuth), 1);
  EXPECT_EQ(placeholderCount(LKey::proxyPassword), 0);
}

TEST(L10nText, EqualityByKeyAndArguments) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_NE((L10nText{LKey::routeLabel, {"1"}}), (L10nText{LKey::routeLabel, {"2"}}));
  EXPECT_EQ((L10nText{LKey::routeLabel, {}}), (L10nText{LKey::routeLabel, {}}));
  EXPECT_NE((L10nText{LKey::routeLabel, {}}), (L10nText{LKey::routeFastest, {}}));
}

}  // namespace
}  // namespace velmora
