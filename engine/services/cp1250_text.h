// Texts between UTF-8 and the account web service's CP1250.
//
// Characters CP1250 cannot hold, and bytes that are not valid UTF-8 or
// CP1250, become '?'.
#pragma once

#include <string>
#include <string_view>

namespace halvox::services {

// UTF-8 to CP1250; what CP1250 cannot hold becomes '?'.
std::string utf8_to_cp1250(std::string_view utf8);
// CP1250 to UTF-8; the five bytes CP1250 leaves undefined become '?'.
std::string cp1250_to_utf8(std::string_view cp1250);
// One query value: UTF-8 to CP1250, then %XX for all but A-Z a-z 0-9 - . _ ~.
std::string encode_query_value(std::string_view utf8);

}  // namespace halvox::services
