// The built-in ring tone: a 33190-byte RIFF WAVE image (8-bit mono PCM at
// 22050 Hz, 1.5 s), generated when the library is built.
#pragma once

#include <cstdint>
#include <span>

namespace halvox::handsets {

std::span<const uint8_t> ring_tone_image();

}  // namespace halvox::handsets
