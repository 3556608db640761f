// Texts from the host arrive as UTF-16; inside the engine they are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace halvox::control {

// Unpaired surrogates become U+FFFD rather than ill-formed UTF-8.
std::string to_utf8(std::u16string_view text);
// Bytes that are not well-formed UTF-8 become U+FFFD each.
std::u16string to_utf16(std::string_view text);
// The last `count` characters (code points) of a UTF-8 text, or all of it.
std::string last_characters(std::string_view text, size_t count);
size_t character_count(std::string_view text);

}  // namespace halvox::control
