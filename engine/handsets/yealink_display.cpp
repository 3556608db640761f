// Glyph table, text and clock drawing on the Yealink segment image.
#include "engine/handsets/yealink_display.h"

namespace halvox::handsets::yealink {
namespace {

// Bits g0..g6 of each glyph, g0 in bit 0.
constexpr uint8_t glyph_bits(int g0, int g1, int g2, int g3, int g4, int g5, int g6) {
  // Example: glyph_bits(0, 1, 1, 0, 0, 0, 0) is 0x06.
  return static_cast<uint8_t>(g0 | g1 << 1 | g2 << 2 | g3 << 3 | g4 << 4 | g5 << 5 | g6 << 6);
}

// clang-format off
constexpr uint8_t kGlyphs[39] = {
    glyph_bits(0, 1, 1, 0, 0, 0, 0),  // 0: 1
    glyph_bits(1, 1, 0, 1, 1, 1, 0),  // 1: 2
    glyph_bits(1, 1, 1, 1, 0, 1, 0),  // 2: 3
    glyph_bits(0, 1, 1, 0, 0, 1, 1),  // 3: 4
    glyph_bits(1, 0, 1, 1, 0, 1, 1),  // 4: 5
    glyph_bits(1, 0, 1, 1, 1, 1, 1),  // 5: 6
    glyph_bits(1, 1, 1, 0, 0, 0, 0),  // 6: 7
    glyph_bits(1, 1, 1, 1, 1, 1, 1),  // 7: 8
    glyph_bits(1, 1, 1, 1, 0, 1, 1),  // 8: 9
    glyph_bits(1, 1, 1, 1, 1, 0, 1),  // 9: 0
    glyph_bits(1, 1, 1, 0, 1, 1, 1),  // 10: A
    glyph_bits(0, 0, 1, 1, 1, 1, 1),  // 11: B
    glyph_bits(1, 0, 0, 1, 1, 0, 1),  // 12: C
    glyph_bits(0, 1, 1, 1, 1, 1, 0),  // 13: D
    glyph_bits(1, 1, 0, 1, 1, 1, 1),  // 14: E
    glyph_bits(1, 0, 0, 0, 1, 1, 1),  // 15: F
    glyph_bits(1, 0, 1, 1, 1, 1, 1),  // 16: G
    glyph_bits(0, 1, 1, 0, 1, 1, 1),  // 17: H
    glyph_bits(0, 1, 1, 0, 0, 0, 0),  // 18: I
    glyph_bits(1, 1, 1, 1, 1, 0, 0),  // 19: J
    glyph_bits(0, 1, 1, 0, 1, 1, 1),  // 20: K
    glyph_bits(0, 0, 0, 1, 1, 0, 1),  // 21: L
    glyph_bits(1, 1, 1, 0, 1, 0, 1),  // 22: M, left half
    glyph_bits(1, 1, 1, 0, 1, 0, 1),  // 23: M right half; N
    glyph_bits(1, 1, 1, 1, 1, 0, 1),  // 24: O
    glyph_bits(1, 1, 0, 0, 1, 1, 1),  // 25: P
    glyph_bits(1, 1, 1, 0, 1, 1, 1),  // 26: R
    glyph_bits(1, 0, 1, 1, 0, 1, 1),  // 27: S
    glyph_bits(1, 1, 1, 0, 0, 0, 0),  // 28: T, left half
    glyph_bits(1, 0, 0, 0, 0, 0, 0),  // 29: T, right half
    glyph_bits(0, 1, 1, 1, 1, 0, 1),  // 30: U
    glyph_bits(0, 1, 1, 1, 1, 0, 1),  // 31: W, left half
    glyph_bits(0, 1, 1, 1, 1, 0, 1),  // 32: W, right half
    glyph_bits(0, 1, 1, 0, 1, 1, 1),  // 33: X
    glyph_bits(0, 1, 1, 1, 0, 1, 1),  // 34: Y
    glyph_bits(1, 1, 0, 1, 1, 1, 0),  // 35: Z
    glyph_bits(0, 0, 0, 0, 0, 0, 0),  // 36: blank
    glyph_bits(0, 1, 1, 0, 1, 1, 1),  // 37: *
    glyph_bits(0, 1, 1, 0, 1, 1, 1),  // 38: #
};

// Glyph of each letter A..Z; -1 where a letter has none (Q, V).
constexpr int kLetterGlyphs[26] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                   23, 24, 25, -1, 26, 27, 28, 30, -1, 31, 33, 34, 35};
// clang-format on

struct Mark {
  int byte;  // -1: this segment of the position is not wired
  uint8_t bit;
};
using Position = std::array<Mark, 7>;

// Only g1 and g2 are wired, both to the same bit, so g2, drawn later, decides it.
constexpr Position kMonthTens = {{{-1, 0}, {22, 0x02}, {22, 0x02}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
constexpr Position kMonthUnits = {{{20, 0x01}, {20, 0x02}, {20, 0x04}, {20, 0x08}, {21, 0x04}, {21, 0x02}, {21, 0x01}}};
constexpr Position kDayTens = {{{18, 0x01}, {18, 0x02}, {18, 0x04}, {18, 0x01}, {19, 0x02}, {18, 0x01}, {19, 0x01}}};
constexpr Position kDayUnits = {{{16, 0x01}, {16, 0x02}, {16, 0x04}, {16, 0x08}, {17, 0x04}, {17, 0x02}, {17, 0x01}}};
constexpr Position kHourTens = {{{14, 0x01}, {14, 0x02}, {14, 0x04}, {14, 0x01}, {15, 0x04}, {15, 0x02}, {15, 0x01}}};
constexpr Position kHourUnits = {{{12, 0x01}, {12, 0x02}, {12, 0x04}, {12, 0x08}, {13, 0x04}, {13, 0x02}, {13, 0x01}}};
constexpr Position kMinuteTens = {{{10, 0x01}, {10, 0x02}, {10, 0x04}, {10, 0x08}, {11, 0x04}, {11, 0x02}, {11, 0x01}}};
constexpr Position kMinuteUnits = {{{8, 0x01}, {8, 0x02}, {8, 0x04}, {8, 0x08}, {9, 0x04}, {9, 0x02}, {9, 0x01}}};
constexpr Mark kWeekdayMarks[7] = {{1, 0x08}, {1, 0x04}, {1, 0x02}, {1, 0x01}, {0, 0x01}, {0, 0x02}, {0, 0x04}};
constexpr Mark kFixedMarks[3] = {{22, 0x01}, {15, 0x08}, {11, 0x08}};

// The table lists 1 to 9 then 0, so digit d is glyph (d + 9) % 10: 0 maps to 9, 1 to 0, 7 to 6.
int digit_glyph(int digit) { return (digit + 9) % 10; }

// Sets or clears only the wired bits, leaving other bits of shared bytes as they were; unwired
// segments are skipped.
void draw_digit(SegmentImage& image, const Position& position, int digit) {
  const uint8_t bits = kGlyphs[digit_glyph(digit)];
  for (int k = 0; k < 7; ++k) {
    const Mark& m = position[static_cast<size_t>(k)];
    if (m.byte < 0) continue;
    auto& byte = image[static_cast<size_t>(m.byte)];
    byte = (bits >> k & 1) ? static_cast<uint8_t>(byte | m.bit) : static_cast<uint8_t>(byte & ~m.bit);
  }
}

// Only sets the bit; a lit mark stays lit until something clears the image.
void light(SegmentImage& image, const Mark& m) { image[static_cast<size_t>(m.byte)] |= m.bit; }

// buffer is shared across calls: only the header and the first size data bytes are written, so
// bytes past size keep what an earlier call left; null data writes zeros. The checksum is set
// last.
Packet display_packet(std::array<uint8_t, 17>& buffer, int size, int offset, const uint8_t* data) {
  buffer[kCommandByte] = kCmdDisplay;
  buffer[kSizeByte] = static_cast<uint8_t>(size);
  buffer[kOffsetHigh] = static_cast<uint8_t>(offset >> 8);
  buffer[kOffsetLow] = static_cast<uint8_t>(offset);
  for (int i = 0; i < size; ++i) buffer[static_cast<size_t>(kData + i)] = data ? data[i] : 0;
  set_checksum(buffer.data());
  Packet p;
  std::copy(buffer.begin(), buffer.end(), p.begin());
  return p;
}

}  // namespace

// Example: "é" is C3 A9; C3 starts with bits 110, so one extra byte, c starts at 0x03 and becomes
// 0x03 << 6 | 0x29 = 0xE9.
std::u32string decode_utf8(const std::string& text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // A sequence running past the end, with a bad continuation or an invalid lead byte, yields one
    // U+FFFD and advances a single byte, so decoding resumes at the next byte.
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += 1 + static_cast<size_t>(extra);
  }
  return out;
}

// Folds lower case to upper; Q, V and unlisted characters return false, glyph untouched. M, T and
// W take two cells; space and % show blank.
bool glyph_for(char32_t c, int& glyph, int& cells) {
  cells = 1;
  if (c >= U'0' && c <= U'9') {
    glyph = digit_glyph(static_cast<int>(c - U'0'));
    return true;
  }
  if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  if (c >= U'A' && c <= U'Z') {
    const int g = kLetterGlyphs[c - U'A'];
    if (g < 0) return false;
    glyph = g;
    if (c == U'M' || c == U'T' || c == U'W') cells = 2;
    return true;
  }
  if (c == U' ' || c == U'%') glyph = 36;
  else if (c == U'*') glyph = 37;
  else if (c == U'#') glyph = 38;
  else return false;
  return true;
}

// Cell k uses bytes 22 - 2k and 23 - 2k: g0 to g3 are the top four bits of the first, g4 to g6 the
// top three of the second, so cell 0 writes bytes 22 and 23 and the other bits stay. Out-of-range
// cells or glyphs are ignored.
void draw_glyph(SegmentImage& image, int cell, int glyph) {
  if (cell < 0 || cell >= kDisplayCells || glyph < 0 || glyph >= 39) return;
  static constexpr struct {
    int byte_offset;
    uint8_t bit;
  } kSegments[7] = {{0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80}, {1, 0x80}, {1, 0x40}, {1, 0x20}};
  const int base = 22 - 2 * cell;
  const uint8_t bits = kGlyphs[glyph];
  for (int k = 0; k < 7; ++k) {
    auto& byte = image[static_cast<size_t>(base + kSegments[k].byte_offset)];
    byte = (bits >> k & 1) ? static_cast<uint8_t>(byte | kSegments[k].bit)
                           : static_cast<uint8_t>(byte & ~kSegments[k].bit);
  }
}

void draw_text(SegmentImage& image, const std::u32string& text) {
  // A character without a glyph keeps the previous glyph and width in force.
  int glyph = 0, cells = 1;
  int cell = 0;
  // At most kDisplayCells characters are read, though two-cell letters use up cells faster.
  const size_t count = text.size() < kDisplayCells ? text.size() : kDisplayCells;
  for (size_t i = 0; i < count; ++i) {
    int g = 0, n = 1;
    // Before any drawable character glyph stays 0, so a leading Q draws glyph 0.
    if (glyph_for(text[i], g, n)) {
      glyph = g;
      cells = n;
    }
    // Two-cell letters advance cell by two and can pass the last cell before count is reached.
    if (cell > kDisplayCells - 1) break;
    draw_glyph(image, cell, glyph);
    // The right half is glyph + 1, as the table orders them (M is 22 and 23); with one cell left
    // it is dropped.
    if (cells == 2 && cell + 1 <= kDisplayCells - 1) draw_glyph(image, cell + 1, glyph + 1);
    cell += cells;
  }
}

void draw_clock(SegmentImage& image, int day, int month, int weekday, int hour, int minute) {
  // Normalises negative remainders: -3 gives 7.
  auto digit = [](int v) { return ((v % 10) + 10) % 10; };
  // Month tens shows 1 only above 9 and day tens only from 10; otherwise those positions keep what
  // the image held. Hours and minutes always draw both digits, so 9:05 shows 0, 9, 0, 5.
  if (month > 9) draw_digit(image, kMonthTens, 1);
  draw_digit(image, kMonthUnits, digit(month));
  if (day >= 10) draw_digit(image, kDayTens, digit(day / 10));
  draw_digit(image, kDayUnits, digit(day));
  draw_digit(image, kHourTens, digit(hour / 10));
  draw_digit(image, kHourUnits, digit(hour));
  draw_digit(image, kMinuteTens, digit(minute / 10));
  draw_digit(image, kMinuteUnits, digit(minute));
  // A weekday outside 1 to 7 lights no mark; an earlier weekday's mark stays unless the image was
  // cleared.
  if (weekday >= 1 && weekday <= 7) light(image, kWeekdayMarks[weekday - 1]);
  for (const Mark& m : kFixedMarks) light(image, m);
}

// The three packets cover bytes 0 to 9, 10 to 19 and 20 to 23.
std::array<Packet, 3> image_packets(std::array<uint8_t, 17>& buffer, const SegmentImage& image, bool clearing) {
  static constexpr uint8_t kZeros[11] = {};
  if (clearing) {
    // The whole data area goes out as zeros, also past the size.
    std::array<Packet, 3> out;
    const int sizes[3] = {10, 10, 4};
    for (int k = 0; k < 3; ++k) {
      // This packet is discarded: it only zeroes all 11 data bytes of buffer, which the packet
      // with the real size then carries past its size.
      display_packet(buffer, 11, 10 * k, kZeros);
      out[static_cast<size_t>(k)] = display_packet(buffer, sizes[k], 10 * k, kZeros);
    }
    return out;
  }
  return {display_packet(buffer, 10, 0, image.data()), display_packet(buffer, 10, 10, image.data() + 10),
          display_packet(buffer, 4, 20, image.data() + 20)};
}

Packet colon_packet(std::array<uint8_t, 17>& buffer, const SegmentImage& image) {
  // Sends byte 11 with 0x08 set, the bit kFixedMarks also lights, leaving image itself unchanged.
  const uint8_t byte = static_cast<uint8_t>(image[11] | 0x08);
  return display_packet(buffer, 1, 11, &byte);
}

}  // namespace halvox::handsets::yealink
