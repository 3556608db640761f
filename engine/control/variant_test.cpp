#include "engine/control/variant.h"

#include <gtest/gtest.h>

#include "engine/control/com_base.h"
#include "engine/control/utf16.h"

namespace halvox::com {
namespace {

struct Conversion {
  Variant from;
  VarType to;
  HRESULT expected;
  Variant result;  // when expected is S_OK
};

std::string describe(const Variant& value) {
  switch (value.type()) {
    case VT_I2: return "I2 " + std::to_string(value.i2());
    case VT_I4: return "I4 " + std::to_string(value.i4());
    case VT_UI4: return "UI4 " + std::to_string(value.ui4());
    case VT_BOOL: return value.boolean() ? "BOOL true" : "BOOL false";
    case VT_BSTR: return "BSTR \"" + utf8(value.bstr()) + "\"";
    case VT_EMPTY: return "EMPTY";
  }
  return "?";
}

TEST(Variant, ConversionTable) {
  const Conversion cases[] = {
      // Numbers among themselves, with the edges of each range.
      {Variant(int32_t{32767}), VT_I2, S_OK, Variant(int16_t{32767})},
      {Variant(int32_t{-32768}), VT_I2, S_OK, Variant(int16_t{-32768})},
      {Variant(int32_t{32768}), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant(int32_t{-32769}), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant(int16_t{-5}), VT_I4, S_OK, Variant(int32_t{-5})},
      {Variant(int32_t{-1}), VT_UI4, DISP_E_OVERFLOW, {}},
      {Variant(uint32_t{0x7FFFFFFF}), VT_I4, S_OK, Variant(int32_t{0x7FFFFFFF})},
      {Variant(uint32_t{0x80000000}), VT_I4, DISP_E_OVERFLOW, {}},
      {Variant(uint32_t{1}), VT_I2, S_OK, Variant(int16_t{1})},
      // BOOL and numbers.
      {Variant::boolean(true), VT_I4, S_OK, Variant(int32_t{-1})},
      {Variant::boolean(true), VT_I2, S_OK, Variant(int16_t{-1})},
      {Variant::boolean(false), VT_I4, S_OK, Variant(int32_t{0})},
      {Variant::boolean(true), VT_UI4, DISP_E_OVERFLOW, {}},
      {Variant(int32_t{2}), VT_BOOL, S_OK, Variant::boolean(true)},
      {Variant(int16_t{-1}), VT_BOOL, S_OK, Variant::boolean(true)},
      {Variant(int32_t{0}), VT_BOOL, S_OK, Variant::boolean(false)},
      // Numbers to text.
      {Variant(int32_t{-42}), VT_BSTR, S_OK, Variant(u"-42")},
      {Variant(uint32_t{4000000000u}), VT_BSTR, S_OK, Variant(u"4000000000")},
      {Variant::boolean(true), VT_BSTR, S_OK, Variant(u"-1")},
      // Text to numbers: whole decimal numbers only.
      {Variant(u"42"), VT_I4, S_OK, Variant(int32_t{42})},
      {Variant(u" -7 "), VT_I2, S_OK, Variant(int16_t{-7})},
      {Variant(u"+3"), VT_UI4, S_OK, Variant(uint32_t{3})},
      {Variant(u"40000"), VT_I2, DISP_E_OVERFLOW, {}},
      {Variant(u"99999999999999999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {Variant(u"-1"), VT_UI4, DISP_E_OVERFLOW, {}},
      {Variant(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(u"-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(u"12a"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(u"1.5"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(u"\uFF11"), VT_I4, DISP_E_TYPEMISMATCH, {}},  // a full-width digit is not a digit here
      // Text to BOOL.
      {Variant(u"TRUE"), VT_BOOL, S_OK, Variant::boolean(true)},
      {Variant(u"false"), VT_BOOL, S_OK, Variant::boolean(false)},
      {Variant(u"0"), VT_BOOL, S_OK, Variant::boolean(false)},
      {Variant(u"5"), VT_BOOL, S_OK, Variant::boolean(true)},
      {Variant(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // A missing value is not a zero, a FALSE or an empty text.
      {Variant(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {Variant(), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {Variant(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      // Anything may be dropped.
      {Variant(u"x"), VT_EMPTY, S_OK, Variant()},
      {Variant::boolean(true), VT_EMPTY, S_OK, Variant()},
  };
  for (const Conversion& c : cases) {
    Variant out = Variant(u"untouched");
    const HRESULT hr = change_type(c.from, c.to, &out);
    SCOPED_TRACE(describe(c.from) + " to " + type_name(c.to));
    EXPECT_EQ(hr, c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(out, c.result) << describe(out);
    } else {
      EXPECT_EQ(out, Variant(u"untouched"));
    }
  }
}

TEST(Utf16, RoundTripAndInvalidInput) {
  const std::string text = "Łączę… 📞";
  EXPECT_EQ(utf8(utf16(text)), text);
  EXPECT_EQ(utf16(text).size(), 9u);  // the telephone needs a surrogate pair
  // A stray continuation byte, a truncated sequence, an overlong slash.
  EXPECT_EQ(utf16("a\x80" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf16("a\xC5"), u"a\uFFFD");
  EXPECT_EQ(utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  // A lone surrogate cannot be written as UTF-8.
  EXPECT_EQ(utf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf16, EqualIgnoringAsciiCase) {
  struct Case {
    std::u16string_view text;
    std::string_view ascii;
    bool equal;
  };
  const Case cases[] = {
      {u"MakeCall", "makecall", true},
      {u"makecall", "MakeCall", true},
      {u"", "", true},
      {u"MakeCal", "MakeCall", false},
      {u"MakeCall", "MakeCal", false},
      // Only A-Z have another case: '@' and '[' are not '`' and '{'.
      {u"@[", "`{", false},
      // A character past ASCII never matches the byte of its low half.
      {u"š", "a", false},
      {u"Ł", "A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.text, c.ascii), c.equal) << utf8(c.text) << " / " << c.ascii;
  }
}

}  // namespace
}  // namespace halvox::com
