// The Yealink device emulator. It answers the queries only (key scan,
// scancode, identification, hook); commands are carried out silently.
#include "engine/handsets/sim/yealink_emulator.h"

#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets::sim {

using namespace halvox::handsets::yealink;

// Any other sub-type gives {9, 9}.
YealinkIdentity yealink_identity(int subtype) {
  switch (subtype) {
    case kNoname: return {1, 3};
    case kIbox: return {1, 0x67};
    case kUsbPhone: return {2, 0x30};
    case kBramka: return {5, 0};
    case kUsbDesktop: return {2, 5};
    case kNoLcd: return {0, 0};
    default: return {9, 9};
  }
}

// Unnumbered, so send_input leaves byte 0 of every reply off the wire.
YealinkEmulator::YealinkEmulator(YealinkIdentity identity)
    : Emulator(0x6993, 0xB001, make_descriptor(16, 16, 0), false), identity_(identity) {}

// Key numbers run 1 to 31 and wrap, so after 31 the next press gets 1; locked because on_output
// reads these fields on the writer's thread.
void YealinkEmulator::press(int scancode, bool hold) {
  std::lock_guard<std::mutex> guard(lock_);
  scancode_ = scancode;
  hold_ = hold;
  key_number_ = next_number_;
  next_number_ = next_number_ % 31 + 1;
}

void YealinkEmulator::release() {
  std::lock_guard<std::mutex> guard(lock_);
  key_number_ = 0;
  scancode_ = -1;
}

void YealinkEmulator::set_off_hook(bool off_hook) {
  std::lock_guard<std::mutex> guard(lock_);
  off_hook_ = off_hook;
}

std::array<uint8_t, 24> YealinkEmulator::image() const {
  std::lock_guard<std::mutex> guard(lock_);
  return image_;
}

bool YealinkEmulator::lamp_on() const { return read(lamp_); }
bool YealinkEmulator::ringer_on() const { return read(ringer_); }
bool YealinkEmulator::gateway_ringer_on() const { return read(gateway_ringer_); }
bool YealinkEmulator::dial_tone() const { return read(dial_tone_); }
bool YealinkEmulator::hands_free() const { return read(hands_free_); }
bool YealinkEmulator::line_mode() const { return read(line_mode_); }
// Read under lock_, as on_output sets the flags from the writer's thread.
bool YealinkEmulator::read(const bool& flag) const {
  std::lock_guard<std::mutex> guard(lock_);
  return flag;
}

int YealinkEmulator::bad_checksums() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bad_checksums_;
}

// Filters a copy of the recorded outputs; packets shorter than kPacketSize are left out.
std::vector<Report> YealinkEmulator::packets(uint8_t command) const {
  std::vector<Report> out;
  for (const Report& r : outputs()) {
    if (r.size() >= kPacketSize && r[kCommandByte] == command) out.push_back(r);
  }
  return out;
}

// A one-byte answer, its checksum set over the finished packet.
void YealinkEmulator::reply(uint8_t command, uint8_t d0, uint8_t offset_low) {
  Report r(kPacketSize, 0);
  r[kCommandByte] = command;
  r[kSizeByte] = 1;
  r[kOffsetLow] = offset_low;
  r[kData] = d0;
  set_checksum(r.data());
  send_input(r);
}

// Runs with lock_ already held by SimHandle::write. A short packet is ignored uncounted; a bad
// checksum is counted and the packet otherwise ignored.
void YealinkEmulator::on_output(const Report& p) {
  if (p.size() < kPacketSize) return;
  if (!checksum_ok(p.data())) {
    ++bad_checksums_;
    return;
  }
  const uint8_t command = p[kCommandByte];
  const uint8_t d0 = p[kData];
  switch (command) {
    case kCmdVersion: {
      Report r(kPacketSize, 0);
      r[kCommandByte] = kCmdVersion;
      r[kSizeByte] = 2;
      r[kOffsetLow] = identity_.offset_low;
      r[kData] = identity_.d0;
      r[kData + 1] = identity_.d1;
      set_checksum(r.data());
      send_input(r);
      break;
    }
    case kCmdKeyScan: reply(kCmdKeyScan, static_cast<uint8_t>(key_number_)); break;
    case kCmdScancode: {
      const int index = p[kOffsetLow];
      // Only the index one below the key number gets the scancode: with key_number_ 3, index 2
      // answers it and any other index gets 0xFF.
      const bool holds = key_number_ > 0 && index == key_number_ - 1 && scancode_ >= 0;
      reply(kCmdScancode, holds ? static_cast<uint8_t>(scancode_) : 0xFF, static_cast<uint8_t>(index));
      // A key not held comes up once read, so the next key scan answers 0.
      if (holds && !hold_) {
        key_number_ = 0;
        scancode_ = -1;
      }
      break;
    }
    // Off hook answers 0x00 to the phone query and 0x02 to the gateway query; on hook, 0x10 and
    // 0x00.
    case kCmdHookPhone: reply(kCmdHookPhone, off_hook_ ? 0x00 : 0x10); break;
    case kCmdHookGateway: reply(kCmdHookGateway, off_hook_ ? 0x02 : 0x00); break;
    case kCmdDisplay: {
      // At most 11 data bytes are taken and any past byte 23 dropped: offset 20 with size 10
      // writes bytes 20 to 23 only.
      const int offset = p[kOffsetHigh] << 8 | p[kOffsetLow];
      for (int i = 0; i < p[kSizeByte] && i < 11; ++i) {
        if (offset + i < 24) image_[static_cast<size_t>(offset + i)] = p[static_cast<size_t>(kData + i)];
      }
      break;
    }
    case 0x05:
      // The low offset byte lights the lamp, d0 puts it out (d1 is line mode's).
      if (p[4] == 0xFF) lamp_ = true;
      if (d0 == 0xFF) lamp_ = false;
      break;
    case 0x09: dial_tone_ = d0 == 0x01; break;
    case 0x03: ringer_ = d0 == 0x24; break;
    case 0x01: gateway_ringer_ = d0 == 0x01; break;
    case 0x0C: hands_free_ = d0 == 0x01; break;
    case 0x0E: line_mode_ = d0 == 0x00; break;
    default: break;
  }
}

}  // namespace halvox::handsets::sim
