// Emulated devices of the eight families besides Yealink. Most only send
// the key reports a test gives them and record what they are sent; the
// planet keypad answers each row report, the linksys handset takes feature
// reports and speaks in numbered reports.
#pragma once

#include <memory>

#include "engine/handsets/sim/sim_backend.h"

namespace halvox::handsets::sim {

enum class Family { doro, planet, beyond, castel, webtalker, quillet, trust, linksys };

// The emulator of a family, with the report lengths such a device declares.
std::shared_ptr<Emulator> make_family_emulator(Family family);

class PlanetEmulator final : public Emulator {
 public:
  PlanetEmulator();
  // The code the keypad reports while a key is down (0 = none); `in_byte2`
  // puts it where some keypads do, in byte 2 instead of byte 1.
  void hold(uint8_t code, bool in_byte2 = false);

 protected:
  void on_output(const Report& report) override;

 private:
  uint8_t code_ = 0;
  bool in_byte2_ = false;
};

}  // namespace halvox::handsets::sim
