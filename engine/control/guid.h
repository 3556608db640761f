// Globally unique identifiers of classes, interfaces and type libraries, and
// their registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvox::com {

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;

constexpr GUID make_guid(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4) {
  return GUID{data1, data2, data3, data4};
}

// Upper-case hexadecimal in braces, as the registry writes it.
std::string to_string(const GUID& guid);

// Reads the braced form; the braces may be left out and either letter case
// is accepted. Anything else (wrong length, a stray character) gives nothing.
std::optional<GUID> parse_guid(std::string_view text);

}  // namespace halvox::com
