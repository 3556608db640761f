// The Yealink segment display: the 24-byte image, the glyphs of the twelve
// character cells, the clock digits and marks, and the display packets.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets::yealink {

using SegmentImage = std::array<uint8_t, 24>;
constexpr int kDisplayCells = 12;

// Unicode code points of a UTF-8 text; a malformed sequence gives U+FFFD per byte.
std::u32string decode_utf8(const std::string& text);

// Glyph and cell count of a character; false when it has no glyph.
bool glyph_for(char32_t c, int& glyph, int& cells);
// Sets or clears the seven segments of a cell by the glyph's bits.
void draw_glyph(SegmentImage& image, int cell, int glyph);
// Draws at most the first twelve characters from cell 0; later cells keep
// what they showed. A character without a glyph repeats the previous one.
void draw_text(SegmentImage& image, const std::u32string& text);
// Month, day, hours, minutes, the weekday mark (1 = Sunday) and the fixed marks.
void draw_clock(SegmentImage& image, int day, int month, int weekday, int hour, int minute);

// The three display packets that carry `image`, built one after the other
// in the shared packet buffer (data past the size stays as it stands).
// `clearing` sends all data bytes 0 instead.
std::array<Packet, 3> image_packets(std::array<uint8_t, 17>& buffer, const SegmentImage& image, bool clearing);
// The one packet that lights the colon mark (bit 0x08 of image byte 11).
Packet colon_packet(std::array<uint8_t, 17>& buffer, const SegmentImage& image);

}  // namespace halvox::handsets::yealink
