// Yealink packets, identification and the segment display, checked against
// the device's documented bytes.
#include <gtest/gtest.h>

#include "engine/handsets/yealink_display.h"
#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets::yealink {
namespace {

// Covers the 25 fixed packets; a failure names the command byte of the packet.
TEST(YealinkPackets, FixedPacketsAddUpToZero) {
  const Packet* all[] = {&kInit, &kVersionRequest, &kKeyScan, &kGatewayKeyScan, &kScancodeTemplate,
                         &kHookQueryPhone, &kHookQueryGateway, &kLampOff, &kLampOn, &kLineOffStep4,
                         &kDialToneOn, &kDialToneOff, &kRingerOn, &kRingerOff, &kGatewayRingerOn,
                         &kGatewayRingerOff, &kGatewayStart, &kLineOnStep2, &kLineOffStep2, &kLineOnStep3,
                         &kLineOffStep3, &kHandsFreeOnStep1, &kHandsFreeOnStep2, &kHandsFreeOffStep1,
                         &kHandsFreeOffStep2};
  for (const Packet* p : all) EXPECT_TRUE(checksum_ok(p->data())) << "command " << int((*p)[1]);
  // 0 and 126 are the ends of key_index's range; the index must land in byte 4 with the checksum
  // still valid.
  for (int i : {0, 5, 31, 126}) {
    const Packet p = scancode_request(i);
    EXPECT_EQ(p[4], i);
    EXPECT_TRUE(checksum_ok(p.data()));
  }
}

// Reassembling the data bytes of packets 1 to 8, each by its own size byte, must give the 86-byte
// stream.
TEST(YealinkPackets, ToneSetupCarriesTheEightySixBytes) {
  EXPECT_EQ(tone_setup_packet(0)[1], 0x11);
  std::vector<uint8_t> data;
  for (int k = 1; k < kToneSetupPackets; ++k) {
    const Packet p = tone_setup_packet(k);
    EXPECT_TRUE(checksum_ok(p.data()));
    EXPECT_EQ(p[1], 0x02);
    // Packets follow each other without gaps: packet k starts where packet k - 1 ended.
    EXPECT_EQ(p[3] << 8 | p[4], (k - 1) * 11);
    for (int i = 0; i < p[2]; ++i) data.push_back(p[5 + i]);
  }
  ASSERT_EQ(data.size(), 86u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
            (std::vector<uint8_t>{0xFC, 0x18, 0x00, 0x05, 0xFB, 0x1E, 0x00, 0x05}));
  // Bytes 72 to 79 are the tenth and last copy of the group, and bytes 80 onward the tail.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 72, data.begin() + 80),
            (std::vector<uint8_t>{0xFC, 0x18, 0x00, 0x05, 0xFB, 0x1E, 0x00, 0x05}));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 80, data.end()),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x01, 0x90, 0x00, 0x00}));
}

TEST(YealinkPackets, IdentificationRepliesNameTheSubtype) {
  struct Case {
    uint8_t d0, d1, offset_low;
    int subtype;
  };
  // {2, 6} falls through because d0 = 2 is known only with d1 of 0x30 or 5; {9, 9, 0xCF} reaches
  // the offset fallback.
  const Case cases[] = {
      {5, 0x30, 0, kBramka},  // d0 = 5 wins over everything after it
      {1, 3, 0, kNoname},     {2, 0x30, 0, kUsbPhone}, {0, 0, 0, kNoLcd},      {2, 5, 0, kUsbDesktop},
      {1, 0xA0, 0, kNoLcd},   {1, 0x67, 0, kIbox},     {9, 9, 0xCF, kIbox},    {9, 9, 0, kUnrecognised},
      {2, 6, 0, kUnrecognised},
  };
  // Only the bytes identify_subtype reads are set; the rest of the reply stays zero.
  for (const Case& c : cases) {
    uint8_t reply[17] = {};
    reply[1] = kCmdVersion;
    reply[4] = c.offset_low;
    reply[5] = c.d0;
    reply[6] = c.d1;
    EXPECT_EQ(identify_subtype(reply), c.subtype) << int(c.d0) << "/" << int(c.d1);
  }
  EXPECT_STREQ(subtype_name(kNoname), "noname");
  EXPECT_EQ(subtype_name(kUnrecognised), nullptr);
}

TEST(YealinkPackets, HookAnswers) {
  struct Case {
    uint8_t command, d0;
    int state;
  };
  // A phone reply is on hook only with bit 0x10 set, a gateway reply off hook only with bit 0x02
  // set; a key-scan reply is no news.
  const Case cases[] = {{0x8B, 0x00, 1}, {0x8B, 0x10, 0}, {0x8D, 0x02, 1}, {0x8D, 0x00, 0}, {0x80, 0x02, 2}};
  for (const Case& c : cases) {
    uint8_t reply[17] = {};
    reply[1] = c.command;
    reply[5] = c.d0;
    EXPECT_EQ(hook_state(reply), c.state) << std::hex << int(c.command) << " " << int(c.d0);
  }
}

// Cell c occupies bytes 22 - 2c and 23 - 2c, so cell 0 sits at the end of the image and cell 11 at
// bytes 0 and 1.
TEST(YealinkDisplay, ElevenLettersLeaveTheLastCellAndAShortTextOnlyItsCells) {
  SegmentImage image{};
  draw_text(image, decode_utf8("ABCDE FGHIJ"));
  // Cell 11 (bytes 0 and 1) stays blank, cell 0 shows A (glyph 1110111).
  EXPECT_EQ(image[0], 0);
  EXPECT_EQ(image[1], 0);
  EXPECT_EQ(image[22], 0x70);
  EXPECT_EQ(image[23], 0xE0);
  // The space in cell 5 (bytes 12, 13) is blank.
  EXPECT_EQ(image[12], 0);
  EXPECT_EQ(image[13], 0);

  const SegmentImage before = image;
  // a and b draw the same glyphs as A and B into cells 0 and 1, and the other cells keep their
  // bytes, so the image does not change.
  draw_text(image, decode_utf8("ab"));
  // Bytes 0 to 19 are cells 2 to 11, which a two-character text must not touch.
  for (int b = 0; b < 20; ++b) EXPECT_EQ(image[b], before[b]) << "byte " << b;
  EXPECT_EQ(image, before) << "lower case draws the same glyphs";
}

TEST(YealinkDisplay, TwoCellLettersFillPairsAndStopAtTheEdge) {
  SegmentImage image{};
  // M is a two-cell glyph, so six of the twelve fill all twelve cells and the rest are not drawn.
  draw_text(image, decode_utf8("MMMMMMMMMMMM"));
  // Six M over twelve cells: even cells the left half, odd cells the right.
  for (int cell = 0; cell < 12; ++cell) {
    const int b = 22 - 2 * cell;
    EXPECT_EQ(image[b], 0x70) << cell;  // 1110...: segments 0, 1, 2
    EXPECT_EQ(image[b + 1], 0xA0) << cell;
  }
  SegmentImage t{};
  // Eleven spaces put T at cell 11, where only the left half of the two-cell glyph fits.
  draw_text(t, decode_utf8("           T"));
  EXPECT_EQ(t[0], 0x70) << "the left half of T in the last cell";
}

TEST(YealinkDisplay, CharactersWithoutGlyphRepeatThePreviousOne) {
  SegmentImage a{}, b{};
  // Q has no glyph, so it repeats the A before it.
  draw_text(a, decode_utf8("AQ"));
  draw_text(b, decode_utf8("AA"));
  EXPECT_EQ(a, b);
  SegmentImage c{}, d{};
  draw_text(c, decode_utf8("\xC5\x81" "1"));  // a Polish letter first: glyph 0, one cell
  draw_text(d, decode_utf8("11"));
  EXPECT_EQ(c, d);
}

TEST(YealinkDisplay, ClockOfFifthDecemberSundayNineOSeven) {
  SegmentImage image{};
  // Arguments are day, month, weekday, hour, minute: 5 December, a Sunday, 09:07.
  draw_clock(image, 5, 12, 1, 9, 7);
  SegmentImage expected{};
  expected[1] = 0x08;   // Sunday
  expected[8] = 0x07;   // minute units 7
  expected[10] = 0x0F;  // minute tens 0
  expected[11] = 0x0D;  // ... and the fixed mark 0x08
  expected[12] = 0x0F;  // hour units 9
  expected[13] = 0x03;
  expected[14] = 0x07;  // hour tens 0
  expected[15] = 0x0D;  // ... and the fixed mark 0x08
  expected[16] = 0x0D;  // day units 5
  expected[17] = 0x03;
  expected[20] = 0x0B;  // month units 2
  expected[21] = 0x06;
  expected[22] = 0x03;  // month tens mark and the fixed mark 0x01
  EXPECT_EQ(image, expected);

  // Drawn over the first clock without clearing the image.
  draw_clock(image, 10, 1, 7, 23, 59);
  EXPECT_EQ(image[18], 0x06) << "day tens 1";
  EXPECT_EQ(image[19], 0x00);
  // Weekday 7 lights bit 0x04 of byte 0.
  EXPECT_EQ(image[0] & 0x04, 0x04) << "Saturday";
  EXPECT_EQ(image[22] & 0x02, 0x02) << "marks are only ever switched on";
}

TEST(YealinkDisplay, PacketsCarryTheImageAndKeepStaleDataPastTheSize) {
  // Every data byte is preset to 0xFF so bytes left over from earlier packets show up.
  std::array<uint8_t, 17> buffer = {0, 4, 10, 0, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  SegmentImage image;
  for (int i = 0; i < 24; ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
  const auto packets = image_packets(buffer, image, false);
  const int offsets[3] = {0, 10, 20};
  // The 24 bytes go out as 10, 10 and 4 at offsets 0, 10 and 20.
  const int sizes[3] = {10, 10, 4};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(packets[k][1], 0x04);
    EXPECT_EQ(packets[k][2], sizes[k]);
    EXPECT_EQ(packets[k][4], offsets[k]);
    EXPECT_TRUE(checksum_ok(packets[k].data()));
    for (int i = 0; i < sizes[k]; ++i) EXPECT_EQ(packets[k][5 + i], image[offsets[k] + i]);
  }
  // Byte 9 is data byte 4 of the third packet, past its size of 4; it still holds what the second
  // packet put there, image[10 + 4].
  EXPECT_EQ(packets[2][9], image[14]) << "data past the size is what the previous packet left";
  // Byte 15 is the eleventh data byte, beyond the first packet's size of 10, so the preset 0xFF
  // remains.
  EXPECT_EQ(packets[0][15], 0xFF);

  // When clearing, every data byte from 5 to 15 is 0, stale ones included.
  for (const Packet& p : image_packets(buffer, image, true)) {
    for (int i = 5; i < 16; ++i) EXPECT_EQ(p[i], 0);
  }
  const Packet colon = colon_packet(buffer, image);
  EXPECT_EQ(colon[2], 1);
  EXPECT_EQ(colon[4], 11);
  // The colon packet sends byte 11 with bit 0x08 added to what the image holds.
  EXPECT_EQ(colon[5], image[11] | 0x08);
}

}  // namespace
}  // namespace halvox::handsets::yealink
