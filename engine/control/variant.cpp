// Variant kinds and the conversions between them.
#include "engine/control/variant.h"

#include <limits>
#include <string>

#include "engine/control/com_base.h"
#include "engine/control/utf16.h"

namespace halvox::com {

VarType Variant::type() const {
  // The indices follow the order of the alternatives in value_: monostate, int16_t, int32_t,
  // uint32_t, bool, u16string. Reordering that variant means changing this switch as well.
  switch (value_.index()) {
    case 1: return VT_I2;
    case 2: return VT_I4;
    case 3: return VT_UI4;
    case 4: return VT_BOOL;
    case 5: return VT_BSTR;
    default: return VT_EMPTY;
  }
}

const char* type_name(VarType type) {
  switch (type) {
    case VT_EMPTY: return "EMPTY";
    case VT_I2: return "I2";
    case VT_I4: return "I4";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "BOOL";
    case VT_UI4: return "UI4";
  }
  return "?";
}

namespace {

bool is_number(VarType type) { return type == VT_I2 || type == VT_I4 || type == VT_UI4; }

// Every number kind fits in 64 bits, so the range checks happen there.
int64_t number_of(const Variant& value) {
  // A true BOOL reads as -1. Any kind that is not a number or a BOOL reads as 0.
  switch (value.type()) {
    case VT_I2: return value.i2();
    case VT_I4: return value.i4();
    case VT_UI4: return value.ui4();
    case VT_BOOL: return value.boolean() ? -1 : 0;
    default: return 0;
  }
}

// Whole decimal number with optional sign and surrounding blanks.
enum class TextNumber { ok, not_a_number, too_large };
TextNumber parse_text_number(std::u16string_view text, int64_t& out) {
  // Spaces and tabs are trimmed from both ends, then a single sign is allowed. What remains must
  // be non-empty, so "" and "-" are not numbers.
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return TextNumber::not_a_number;
  int64_t value = 0;
  bool too_large = false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return TextNumber::not_a_number;
    // Past 2^32 the digits only matter for being digits.
    if (value > (int64_t{1} << 40)) {
      too_large = true;
    } else {
      value = value * 10 + (c - u'0');
    }
  }
  if (too_large) return TextNumber::too_large;
  out = negative ? -value : value;
  return TextNumber::ok;
}

HRESULT number_to(int64_t number, VarType to, Variant* out) {
  switch (to) {
    case VT_I2:
      // Range checks happen in 64 bits. Example: 70000 is above 32767, so it overflows for I2, and
      // -1 overflows for UI4.
      if (number < std::numeric_limits<int16_t>::min() || number > std::numeric_limits<int16_t>::max())
        return DISP_E_OVERFLOW;
      *out = Variant(static_cast<int16_t>(number));
      return S_OK;
    case VT_I4:
      if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return DISP_E_OVERFLOW;
      *out = Variant(static_cast<int32_t>(number));
      return S_OK;
    case VT_UI4:
      if (number < 0 || number > std::numeric_limits<uint32_t>::max()) return DISP_E_OVERFLOW;
      *out = Variant(static_cast<uint32_t>(number));
      return S_OK;
    case VT_BOOL:
      *out = Variant::boolean(number != 0);
      return S_OK;
    case VT_BSTR: {
      const std::string text = std::to_string(number);
      *out = Variant(std::u16string(text.begin(), text.end()));
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

HRESULT change_type(const Variant& from, VarType to, Variant* out) {
  const VarType kind = from.type();
  // The same kind is copied unchanged. This also covers EMPTY to EMPTY.
  if (to == kind) {
    *out = from;
    return S_OK;
  }
  if (to == VT_EMPTY) {
    *out = Variant();
    return S_OK;
  }
  // Numbers and BOOL pass through an int64. An EMPTY source fails on the next line. `out` is
  // written only on success paths, so it is left alone on every failure.
  if (is_number(kind) || kind == VT_BOOL) return number_to(number_of(from), to, out);
  if (kind != VT_BSTR) return DISP_E_TYPEMISMATCH;

  const std::u16string& text = from.bstr();
  // The words "true" and "false" are tried only when converting to BOOL. Any other text falls
  // through to the number parse, so "5" becomes TRUE and "0" becomes FALSE.
  if (to == VT_BOOL) {
    if (equal_ignoring_ascii_case(text, "true")) {
      *out = Variant::boolean(true);
      return S_OK;
    }
    if (equal_ignoring_ascii_case(text, "false")) {
      *out = Variant::boolean(false);
      return S_OK;
    }
  }
  int64_t number = 0;
  switch (parse_text_number(text, number)) {
    case TextNumber::ok: return number_to(number, to, out);
    case TextNumber::too_large: return DISP_E_OVERFLOW;
    case TextNumber::not_a_number: break;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace halvox::com
