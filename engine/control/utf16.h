// BSTR texts are UTF-16; the rest of the system speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace halvox::com {

// Invalid sequences (stray bytes, lone surrogates) become U+FFFD.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);

// `text` spells the ASCII word `ascii` in any letter case (method and
// parameter names, "true" and "false").
bool equal_ignoring_ascii_case(std::u16string_view text, std::string_view ascii);

}  // namespace halvox::com
