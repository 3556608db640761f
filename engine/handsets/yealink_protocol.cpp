// Yealink packets, identification and scancode maps.
#include "engine/handsets/yealink_protocol.h"

#include "engine/handsets/key_map.h"

namespace halvox::handsets::yealink {

// Byte 0, the report ID, is left out: bytes 1 to 15 are summed and byte 16 gets the negated sum
// modulo 256; for kKeyScan, 0x80 + 0x01 = 0x81 gives 0x7F.
void set_checksum(uint8_t* packet) {
  unsigned sum = 0;
  for (int i = 1; i < kChecksumByte; ++i) sum += packet[i];
  packet[kChecksumByte] = static_cast<uint8_t>(-sum);
}

// Valid when bytes 1 to 16, checksum included, add up to 0 modulo 256; byte 0 does not count.
bool checksum_ok(const uint8_t* packet) {
  unsigned sum = 0;
  for (int i = 1; i <= kChecksumByte; ++i) sum += packet[i];
  return (sum & 0xFF) == 0;
}

// clang-format off
constexpr Packet kInit = packet_of({0x8E, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x68});
// Each packet lists bytes 1 to 16 with its checksum written out in byte 16; the tests check every
// one with checksum_ok, so changing a byte means changing its checksum too.
constexpr Packet kVersionRequest = packet_of({0x87, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78});
constexpr Packet kKeyScan = packet_of({0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F});
constexpr Packet kGatewayKeyScan = packet_of({0x80, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x75});
constexpr Packet kScancodeTemplate = packet_of({0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7E});
constexpr Packet kHookQueryPhone = packet_of({0x8B, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x72});
constexpr Packet kHookQueryGateway = packet_of({0x8D, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x72});
constexpr Packet kLampOff = packet_of({0x05, 0x02, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA});
constexpr Packet kLampOn = packet_of({0x05, 0x02, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA});
constexpr Packet kLineOffStep4 = packet_of({0x05, 0x02, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFA});
constexpr Packet kDialToneOn = packet_of({0x09, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF5});
constexpr Packet kDialToneOff = packet_of({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF6});
constexpr Packet kRingerOn = packet_of({0x03, 0x01, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8});
constexpr Packet kRingerOff = packet_of({0x03, 0x01, 0, 0, 0, 0x05, 0x04, 0x0B, 0, 0, 0, 0, 0, 0x01, 0xBB, 0x2C});
constexpr Packet kGatewayRingerOn = packet_of({0x01, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFD});
constexpr Packet kGatewayRingerOff = packet_of({0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE});
constexpr Packet kGatewayStart = packet_of({0x18, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE6});
constexpr Packet kLineOnStep2 = packet_of({0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8});
constexpr Packet kLineOffStep2 = packet_of({0x07, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF7});
constexpr Packet kLineOnStep3 = packet_of({0x0E, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1});
constexpr Packet kLineOffStep3 = packet_of({0x0E, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0});
constexpr Packet kHandsFreeOnStep1 = packet_of({0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF5});
constexpr Packet kHandsFreeOnStep2 = packet_of({0x0C, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF2});
constexpr Packet kHandsFreeOffStep1 = packet_of({0x0C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF3});
constexpr Packet kHandsFreeOffStep2 = packet_of({0x0A, 0x01, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF4});
// clang-format on

Packet scancode_request(int index) {
  Packet p = kScancodeTemplate;
  p[kOffsetLow] = static_cast<uint8_t>(index);
  // The template's checksum 0x7E suits index 0; lowering it by the index keeps the sum at zero,
  // e.g. index 5: 0x81 + 0x01 + 0x05 + 0x79 = 0x100.
  p[kChecksumByte] = static_cast<uint8_t>(0x7E - index);
  return p;
}

Packet tone_setup_packet(int k) {
  // Packet 0 is fixed; packets 1 to 8 split 86 tone bytes into writes of 11, the last one of 9.
  if (k == 0) return packet_of({0x11, 0x01, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF});
  // Ten times the group FC 18 00 05 FB 1E 00 05, then FF FF 01 90 00 00.
  static constexpr uint8_t kGroup[8] = {0xFC, 0x18, 0x00, 0x05, 0xFB, 0x1E, 0x00, 0x05};
  static constexpr uint8_t kTail[6] = {0xFF, 0xFF, 0x01, 0x90, 0x00, 0x00};
  // Byte i of the stream: the first 80 repeat the 8-byte group, the rest come from the tail.
  auto tone_byte = [](int i) { return i < 80 ? kGroup[i % 8] : kTail[i - 80]; };
  // Packet k starts at byte (k - 1) * 11; for k = 8 that is 77, and its 9 bytes reach 85, covering
  // the tail at 80 to 85. No offset passes 255, so the high byte stays 0.
  const int offset = (k - 1) * 11;
  const int size = k == 8 ? 9 : 11;
  Packet p{};
  p[kCommandByte] = kCmdToneData;
  p[kSizeByte] = static_cast<uint8_t>(size);
  p[kOffsetHigh] = 0;
  p[kOffsetLow] = static_cast<uint8_t>(offset);
  for (int i = 0; i < size; ++i) p[kData + i] = tone_byte(offset + i);
  // Computed per packet, since the data differs from one packet to the next.
  set_checksum(p.data());
  return p;
}

int identify_subtype(const uint8_t* reply) {
  const int d0 = reply[kData];
  const int d1 = reply[kData + 1];
  // Checked in order: d0 = 5 names a gateway whatever d1 is, two different replies both give
  // kNoLcd, and an offset-low byte of 0xCF is the last resort before kUnrecognised.
  if (d0 == 5) return kBramka;
  if (d0 == 1 && d1 == 3) return kNoname;
  if (d0 == 2 && d1 == 0x30) return kUsbPhone;
  if (d0 == 0 && d1 == 0) return kNoLcd;
  if (d0 == 2 && d1 == 5) return kUsbDesktop;
  if (d0 == 1 && d1 == 0xA0) return kNoLcd;
  if (d0 == 1 && d1 == 0x67) return kIbox;
  if (reply[kOffsetLow] == 0xCF) return kIbox;
  return kUnrecognised;
}

// identify() traces only a non-null name, so an unrecognised device leaves no trace.
const char* subtype_name(int subtype) {
  switch (subtype) {
    case kNoname: return "noname";
    case kIbox: return "ibox";
    case kUsbPhone: return "usbphone";
    case kBramka: return "bramka";
    case kUsbDesktop: return "usbdesktop";
    case kNoLcd: return "nolcd";
    default: return nullptr;
  }
}

int hook_state(const uint8_t* reply) {
  const uint8_t command = reply[kCommandByte];
  const uint8_t d0 = reply[kData];
  // The two answers read different bits with opposite sense: bit 0x02 set means off hook for the
  // gateway, bit 0x10 set means on hook for the phone.
  if (command == kCmdHookGateway) return (d0 & 0x02) ? 1 : 0;
  if (command == kCmdHookPhone) return (d0 & 0x10) ? 0 : 1;
  // Any other reply, such as a key scan, gives 2, which follow_hook takes as no change.
  return 2;
}

namespace {

// Pairs of scancode and key code; look_up_key gives -1 for a scancode not listed.
constexpr KeyMapEntry kStandardMap[] = {{0, 1},   {1, 2},   {2, 3},   {3, 20},  {4, 15},  {16, 4},  {17, 5},
                                     {18, 6},  {19, 21}, {20, 16}, {32, 7},  {33, 8},  {34, 9},  {35, 14},
                                     {36, 13}, {48, 10}, {49, 0},  {50, 11}, {51, 12}};
// Scancode 32 is absent because hook_gated_pass handles it as the hands-free key before the map; 0
// and 37 both give 20.
constexpr KeyMapEntry kHookGatedMap[] = {{0, 20},  {1, 3},   {2, 6},   {3, 9},   {4, 11},  {5, 21},
                                      {16, 15}, {17, 2},  {18, 5},  {19, 8},  {20, 0},  {21, 25},
                                      {33, 1},  {34, 4},  {35, 7},  {36, 10}, {37, 20}, {48, 13},
                                      {49, 18}, {50, 12}, {51, 16}, {52, 14}, {64, 19}, {68, 22}};

}  // namespace

int standard_key(int scancode) { return look_up_key(kStandardMap, scancode, -1); }
int hook_gated_key(int scancode) { return look_up_key(kHookGatedMap, scancode, -1); }

int gateway_key(int scancode) {
  // The gateway needs no table: 0 to 9 map to themselves, 11 to 10 and 12 to 20.
  if (scancode >= 0 && scancode <= 9) return scancode;
  if (scancode == 11) return 10;
  if (scancode == 12) return 20;
  return -1;
}

}  // namespace halvox::handsets::yealink
