// An emulated Yealink-family device: it answers identification, key-scan,
// scancode and hook queries, keeps the segment image its display packets
// write, and tracks lamp, ringer, dial tone, hands-free and line mode.
#pragma once

#include <array>
#include <cstdint>

#include "engine/handsets/sim/sim_backend.h"

namespace halvox::handsets::sim {

struct YealinkIdentity {
  uint8_t d0;
  uint8_t d1;
  uint8_t offset_low = 0;  // byte 4 of the reply
};

// The identification replies of each sub-type.
YealinkIdentity yealink_identity(int subtype);

class YealinkEmulator final : public Emulator {
 public:
  explicit YealinkEmulator(YealinkIdentity identity);

  // A key goes down; unless held, it comes up once its scancode was asked for.
  void press(int scancode, bool hold = false);
  void release();
  void set_off_hook(bool off_hook);

  std::array<uint8_t, 24> image() const;
  bool lamp_on() const;
  bool ringer_on() const;
  bool gateway_ringer_on() const;
  bool dial_tone() const;
  bool hands_free() const;
  bool line_mode() const;
  // Packets with a wrong checksum seen so far.
  int bad_checksums() const;
  // The packets received with this command byte (bytes 0 to 16).
  std::vector<Report> packets(uint8_t command) const;

 protected:
  void on_output(const Report& report) override;

 private:
  void reply(uint8_t command, uint8_t d0, uint8_t offset_low = 0);
  bool read(const bool& flag) const;

  YealinkIdentity identity_;
  std::array<uint8_t, 24> image_{};
  int key_number_ = 0;  // 1..31 while a key is down, 0 when none
  int next_number_ = 1;
  int scancode_ = -1;
  bool hold_ = false;
  bool off_hook_ = false;
  bool lamp_ = false, ringer_ = false, gateway_ringer_ = false, dial_tone_ = false;
  bool hands_free_ = false, line_mode_ = false;
  int bad_checksums_ = 0;
};

}  // namespace halvox::handsets::sim
