// The values that cross the dispatch interface, and how one kind is turned
// into another when a caller passes a value of a different kind than the
// parameter declares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace halvox::com {

using HRESULT = int32_t;

// The kinds keep COM's numbers.
enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
};

// One value of one kind. BSTR is UTF-16; a BOOL is true or false and reads
// as -1 or 0 as a number.
class Variant {
 public:
  Variant() = default;  // VT_EMPTY
  Variant(int16_t value) : value_(value) {}
  Variant(int32_t value) : value_(value) {}
  Variant(uint32_t value) : value_(value) {}
  Variant(std::u16string value) : value_(std::move(value)) {}
  Variant(const char16_t* value) : value_(std::u16string(value)) {}
  // Not a constructor: a bool one would catch pointers and chars.
  static Variant boolean(bool value) {
    Variant v;
    v.value_ = value;
    return v;
  }

  VarType type() const;
  bool empty() const { return type() == VT_EMPTY; }

  // The value of the kind asked for; std::bad_variant_access for another kind.
  int16_t i2() const { return std::get<int16_t>(value_); }
  int32_t i4() const { return std::get<int32_t>(value_); }
  uint32_t ui4() const { return std::get<uint32_t>(value_); }
  bool boolean() const { return std::get<bool>(value_); }
  const std::u16string& bstr() const { return std::get<std::u16string>(value_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, int16_t, int32_t, uint32_t, bool, std::u16string> value_;
};

// Converts `from` to kind `to`, the way a dispatch layer coerces an argument:
//
//   I2, I4, UI4 among themselves   the same number; DISP_E_OVERFLOW when it
//                                  does not fit (e.g. -1 to UI4, 70000 to I2)
//   BOOL to a number               TRUE -1 (so DISP_E_OVERFLOW for UI4), FALSE 0
//   a number to BOOL               non-zero is TRUE
//   a number or BOOL to BSTR       decimal text ("-1" / "0" for a BOOL)
//   BSTR to a number               only a whole decimal number, optionally
//                                  signed and surrounded by blanks ("42",
//                                  " -7 "); other text DISP_E_TYPEMISMATCH,
//                                  too large DISP_E_OVERFLOW
//   BSTR to BOOL                   "true" / "false" in any letter case, or a
//                                  number as above (non-zero is TRUE)
//   anything to EMPTY              succeeds, the value is dropped
//   EMPTY to anything else         DISP_E_TYPEMISMATCH: a missing value is
//                                  not taken for 0 or ""
//
// `out` is left alone on failure.
HRESULT change_type(const Variant& from, VarType to, Variant* out);

const char* type_name(VarType type);  // "I4", "BSTR" …

}  // namespace halvox::com
