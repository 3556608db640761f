// The Yealink packet protocol: 16-byte commands and replies behind a report
// ID byte, their checksum, the fixed packets, the sub-type identification,
// the hook query answer and the scancode maps of the three key loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvox::handsets::yealink {

constexpr size_t kPacketSize = 17;  // report ID, command, size, offset (2), 11 data, checksum
using Packet = std::array<uint8_t, kPacketSize>;

constexpr int kCommandByte = 1;
constexpr int kSizeByte = 2;
constexpr int kOffsetHigh = 3;
constexpr int kOffsetLow = 4;
constexpr int kData = 5;
constexpr int kChecksumByte = 16;

constexpr uint8_t kCmdKeyScan = 0x80;
constexpr uint8_t kCmdScancode = 0x81;
constexpr uint8_t kCmdVersion = 0x87;
constexpr uint8_t kCmdHookPhone = 0x8B;
constexpr uint8_t kCmdHookGateway = 0x8D;
constexpr uint8_t kCmdInit = 0x8E;
constexpr uint8_t kCmdDisplay = 0x04;
constexpr uint8_t kCmdToneData = 0x02;

// Sets byte 16 so that bytes 1 to 16 add up to 0 modulo 256.
void set_checksum(uint8_t* packet);
bool checksum_ok(const uint8_t* packet);

// A packet from its bytes 1 to 16 as the protocol lists them.
constexpr Packet packet_of(const std::array<uint8_t, 16>& bytes) {
  Packet p{};
  for (size_t i = 0; i < bytes.size(); ++i) p[i + 1] = bytes[i];
  return p;
}

// The fixed packets.
extern const Packet kInit;
extern const Packet kVersionRequest;
extern const Packet kKeyScan;
extern const Packet kGatewayKeyScan;
extern const Packet kScancodeTemplate;
extern const Packet kHookQueryPhone;
extern const Packet kHookQueryGateway;
extern const Packet kLampOff;   // also step 4 of line mode on
extern const Packet kLampOn;
extern const Packet kLineOffStep4;
extern const Packet kDialToneOn;
extern const Packet kDialToneOff;  // also step 1 of both line mode switches
extern const Packet kRingerOn;
extern const Packet kRingerOff;
extern const Packet kGatewayRingerOn;
extern const Packet kGatewayRingerOff;
extern const Packet kGatewayStart;
extern const Packet kLineOnStep2;
extern const Packet kLineOffStep2;
extern const Packet kLineOnStep3;
extern const Packet kLineOffStep3;
extern const Packet kHandsFreeOnStep1;
extern const Packet kHandsFreeOnStep2;
extern const Packet kHandsFreeOffStep1;
extern const Packet kHandsFreeOffStep2;

// The scancode request for key index i.
Packet scancode_request(int index);

// The tone setup, packet k of 9 (0 = the 0x11 packet, 1 to 8 the data writes).
constexpr int kToneSetupPackets = 9;
Packet tone_setup_packet(int k);

enum Subtype : int {
  kNoname = 0,
  kIbox = 1,
  kUsbPhone = 2,
  kBramka = 3,
  kUsbDesktop = 4,
  kNoLcd = 6,
  kUnrecognised = -1,
};

// The sub-type an identification reply (report ID first) names.
int identify_subtype(const uint8_t* reply);
// The name the trace shows; null for an unrecognised sub-type.
const char* subtype_name(int subtype);

// Hook query answer: 1 off hook, 0 on hook, 2 no news.
int hook_state(const uint8_t* reply);

// Key codes of the scancode maps; -1 when the scancode maps to nothing.
int standard_key(int scancode);
int hook_gated_key(int scancode);
int gateway_key(int scancode);

}  // namespace halvox::handsets::yealink
