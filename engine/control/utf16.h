// BSTR texts are UTF-16; the rest of the system speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace halvox::com {

// Invalid sequences (stray bytes, lone surrogates) become U+FFFD.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);

}  // namespace halvox::com
