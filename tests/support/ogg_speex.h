// Speex packets in an Ogg file, the container FFmpeg reads Speex from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvox::test {

// Narrowband, 8000 samples per second, one 160-sample frame per packet.
bool write_ogg_speex(const std::string& path, const std::vector<std::vector<uint8_t>>& packets);

}  // namespace halvox::test
