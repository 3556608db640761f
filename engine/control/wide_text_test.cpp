#include "engine/control/wide_text.h"

#include <gtest/gtest.h>

namespace halvox::control {
namespace {

TEST(WideText, LastCharactersCountsCharactersNotBytes) {
  EXPECT_EQ(last_characters("0123456789abcdefghij", 12), "89abcdefghij");
  EXPECT_EQ(last_characters("0123456789ab", 12), "0123456789ab");
  EXPECT_EQ(last_characters("short", 12), "short");
  EXPECT_EQ(last_characters("", 12), "");
  // Twelve characters with Polish letters: more than twelve bytes, kept whole.
  EXPECT_EQ(last_characters(to_utf8(u"Łączę zażółć"), 12), to_utf8(u"Łączę zażółć"));
  EXPECT_EQ(last_characters(to_utf8(u"xŁączę zażółć"), 12), to_utf8(u"Łączę zażółć"));
  EXPECT_EQ(character_count(to_utf8(u"Łączę\U0001F4DE")), 6u);
}

}  // namespace
}  // namespace halvox::control
