// The MD5 answer to an IAX2 challenge, as 32 lower-case hex digits.
#pragma once

#include <string>
#include <string_view>

namespace halvox::iax2 {

std::string md5_hex(std::string_view text);

}  // namespace halvox::iax2
