// UTF-8 <-> Windows code page 1250, the character set the account web service speaks.
#pragma once

#include <string>
#include <string_view>

namespace halvox::provider {

// What to put out for a character that CP1250 cannot hold.
enum class Unmappable {
  question_mark,   // plain text: "?"
  html_reference,  // HTML: "&#NNNN;", so the page still shows the character
};

// Invalid UTF-8 input bytes also come out as the replacement for one character.
std::string utf8_to_cp1250(std::string_view utf8, Unmappable unmappable = Unmappable::question_mark);

// The five bytes CP1250 leaves undefined become U+FFFD.
std::string cp1250_to_utf8(std::string_view cp1250);

}  // namespace halvox::provider
