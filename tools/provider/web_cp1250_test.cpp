// The service's character set: UTF-8 out to CP1250 and back.
#include <gtest/gtest.h>

#include "tools/provider/cp1250.h"

namespace halvox::provider {
namespace {

// One text that must convert exactly to the given bytes and back again.
struct Case {
  const char* name;
  std::string utf8;
  std::string cp1250;
};

// Byte values from the code page's published table.
const Case kBothWays[] = {
    {"ascii", "Ala ma kota 123 ~!", "Ala ma kota 123 ~!"},
    {"polish small", "ąćęłńóśźż", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"},
    {"polish capital", "ĄĆĘŁŃÓŚŹŻ", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"},
    {"czech and quotes", "Řeč „x” €", "\xD8" "e\xE8 \x84x\x94 \x80"},
    {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
};

// Each case is checked in both directions, so one table entry tests the encoder and the decoder.
TEST(Cp1250, ConvertsBothWays) {
  for (const Case& c : kBothWays) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_cp1250(c.utf8), c.cp1250);
    EXPECT_EQ(cp1250_to_utf8(c.cp1250), c.utf8);
  }
}

TEST(Cp1250, EveryDefinedByteSurvivesARoundTrip) {
  // These five bytes are the ones the test treats as unmapped. The loop starts at 1 because NUL is
  // covered by the "nul kept" case.
  const std::string undefined = "\x81\x83\x88\x90\x98";
  std::string all;
  for (int byte = 1; byte < 256; ++byte) {
    if (undefined.find(static_cast<char>(byte)) == std::string::npos) all += static_cast<char>(byte);
  }
  const std::string utf8 = cp1250_to_utf8(all);
  // EF BF BD is the UTF-8 form of U+FFFD, so its absence means every remaining byte decoded to a
  // real character.
  EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(utf8_to_cp1250(utf8), all);
}

// Each undefined byte becomes one U+FFFD, and the text around it is kept.
TEST(Cp1250, UndefinedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(cp1250_to_utf8("a\x81" "b\x98"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Each unconvertible code point becomes one '?' or one decimal reference. In malformed UTF-8 every
// bad byte becomes its own '?' in both modes: two for the overlong form, three for the surrogate.
TEST(Cp1250, WhatTheCodePageCannotHoldIsReplacedAndTheRestGoesOn) {
  const struct {
    const char* name;
    std::string utf8;
    std::string text;  // Unmappable::question_mark
    std::string html;  // Unmappable::html_reference
  } cases[] = {
      {"cjk", "a日本b", "a??b", "a&#26085;&#26412;b"},
      {"outside the bmp", "x😀y", "x?y", "x&#128512;y"},
      {"lone lead byte", "ab\xC3", "ab?", "ab?"},
      {"invalid byte", "a\xFF" "b", "a?b", "a?b"},
      {"overlong slash", "a\xC0\xAF" "b", "a??b", "a??b"},
      {"encoded surrogate", "a\xED\xA0\x80" "b", "a???b", "a???b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_cp1250(c.utf8), c.text);
    EXPECT_EQ(utf8_to_cp1250(c.utf8, Unmappable::html_reference), c.html);
  }
}

// 5000 pairs give 10000 characters. Each of the 3000 input bytes becomes two UTF-8 bytes, giving
// 6000.
TEST(Cp1250, LongTextsConvertWhole) {
  std::string utf8;
  std::string cp1250;
  for (int i = 0; i < 5000; ++i) {
    utf8 += "ż日";
    cp1250 += "\xBF?";
  }
  EXPECT_EQ(utf8_to_cp1250(utf8), cp1250);
  EXPECT_EQ(cp1250_to_utf8(std::string(3000, '\xB3')).size(), 6000u);
}

}  // namespace
}  // namespace halvox::provider
