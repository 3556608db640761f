#include "engine/control/wide_text.h"

#include <gtest/gtest.h>

namespace halvox::control {
namespace {

TEST(WideText, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case round_trips[] = {
      {u"", ""},
      {u"Wybierz numer", "Wybierz numer"},
      {u"Łączę... zażółć", "\xC5\x81\xC4\x85\x63\x7A\xC4\x99... za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {u"\U0001F4DE", "\xF0\x9F\x93\x9E"},  // outside the basic plane: a surrogate pair
  };
  for (const Case& c : round_trips) {
    EXPECT_EQ(to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(to_utf16(c.utf8), c.utf16);
  }
  // A lone surrogate, a stray continuation byte, a cut sequence, an overlong
  // form and an encoded surrogate each become one U+FFFD.
  EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(to_utf16("\x80" "a"), u"\uFFFDa");
  EXPECT_EQ(to_utf16("a\xC5"), u"a\uFFFD");
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(WideText, LastCharactersCountsCharactersNotBytes) {
  EXPECT_EQ(last_characters("0123456789abcdefghij", 12), "89abcdefghij");
  EXPECT_EQ(last_characters("0123456789ab", 12), "0123456789ab");
  EXPECT_EQ(last_characters("short", 12), "short");
  // Twelve characters with Polish letters: more than twelve bytes, kept whole.
  EXPECT_EQ(last_characters(to_utf8(u"Łączę zażółć"), 12), to_utf8(u"Łączę zażółć"));
  EXPECT_EQ(last_characters(to_utf8(u"xŁączę zażółć"), 12), to_utf8(u"Łączę zażółć"));
}

}  // namespace
}  // namespace halvox::control
