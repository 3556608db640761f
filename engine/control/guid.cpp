// Text form of identifiers.
#include "engine/control/guid.h"

#include <cstdio>

namespace halvox::com {

std::string to_string(const GUID& guid) {
  // 38 characters of braced text plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

namespace {

// Returns -1 for any character that is not a hexadecimal digit, which makes `take_hex` fail.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits from the front of `text`.
bool take_hex(std::string_view& text, int digits, uint64_t& value) {
  if (text.size() < static_cast<size_t>(digits)) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return false;
    // Each digit adds 4 bits; eight digits fill 32 bits of the 64-bit accumulator.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // The text is consumed only when all digits were read.
  text.remove_prefix(digits);
  return true;
}

bool take_dash(std::string_view& text) {
  if (text.empty() || text.front() != '-') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<GUID> parse_guid(std::string_view text) {
  // Braces must be at both ends to be stripped. "(…)" is 38 characters, fails this test, and then
  // fails the check for 36.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() != 36) {
    return std::nullopt;
  }
  GUID guid;
  uint64_t value = 0;
  if (!take_hex(text, 8, value)) return std::nullopt;
  guid.data1 = static_cast<uint32_t>(value);
  if (!take_dash(text) || !take_hex(text, 4, value)) return std::nullopt;
  guid.data2 = static_cast<uint16_t>(value);
  if (!take_dash(text) || !take_hex(text, 4, value)) return std::nullopt;
  guid.data3 = static_cast<uint16_t>(value);
  if (!take_dash(text)) return std::nullopt;
  for (int i = 0; i < 8; ++i) {
    // The dash comes after the first two bytes of `data4`, giving the 4-digit and 12-digit groups
    // of the text form.
    if (i == 2 && !take_dash(text)) return std::nullopt;
    if (!take_hex(text, 2, value)) return std::nullopt;
    guid.data4[i] = static_cast<uint8_t>(value);
  }
  return text.empty() ? std::optional<GUID>(guid) : std::nullopt;
}

}  // namespace halvox::com
