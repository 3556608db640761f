// Texts from the host arrive as UTF-16; inside the engine they are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "engine/control/utf16.h"

namespace halvox::control {

// Malformed input (unpaired surrogates, stray bytes) becomes U+FFFD.
inline std::string to_utf8(std::u16string_view text) { return com::utf8(text); }
inline std::u16string to_utf16(std::string_view text) { return com::utf16(text); }

// Characters (code points) of a well-formed UTF-8 text.
size_t character_count(std::string_view utf8);
// The last `count` characters of a well-formed UTF-8 text, or all of it.
std::string last_characters(std::string_view utf8, size_t count);

}  // namespace halvox::control
