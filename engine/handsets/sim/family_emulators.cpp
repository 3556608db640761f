// Emulators of the doro, planet, beyond, castel, webtalker, quillet, trust
// and linksys devices.
#include "engine/handsets/sim/family_emulators.h"

namespace halvox::handsets::sim {
namespace {

// Adds nothing to Emulator. It lets the families without output handling of their own be built
// from ids and a descriptor alone.
class ReportEmulator final : public Emulator {
 public:
  ReportEmulator(uint16_t vendor, uint16_t product, Report descriptor, bool numbered)
      : Emulator(vendor, product, std::move(descriptor), numbered) {}
};

}  // namespace

PlanetEmulator::PlanetEmulator() : Emulator(0x0D8C, 0x000E, make_descriptor(4, 4, 0), false) {}

// Sets the key that later row reports answer with; 0 means no key.
void PlanetEmulator::hold(uint8_t code, bool in_byte2) {
  std::lock_guard<std::mutex> guard(lock_);
  code_ = code;
  in_byte2_ = in_byte2;
}

void PlanetEmulator::on_output(const Report& report) {
  // Each row report is answered with the key held (if any) and the row echoed.
  if (report.size() < 4) return;
  Report reply(5, 0);
  // With a key held in byte 2, the row is not echoed. Otherwise byte 1 carries the key, or 0 when
  // none is held, and byte 2 echoes the row.
  if (code_ && in_byte2_) {
    reply[2] = code_;
  } else {
    reply[1] = code_;
    reply[2] = report[2];
  }
  send_input(reply);
}

std::shared_ptr<Emulator> make_family_emulator(Family family) {
  switch (family) {
    case Family::doro: return std::make_shared<ReportEmulator>(0x0451, 0x1020, make_descriptor(8, 0, 0), false);
    case Family::planet: return std::make_shared<PlanetEmulator>();
    case Family::beyond: return std::make_shared<ReportEmulator>(0x04B4, 0x0302, make_descriptor(8, 33, 0), false);
    // These ids match kCastelVendor and kCastelProduct in the model table.
    case Family::castel: return std::make_shared<ReportEmulator>(0x04B4, 0x0304, make_descriptor(8, 48, 0), false);
    case Family::webtalker:
      return std::make_shared<ReportEmulator>(0x0C45, 0x184C, make_descriptor(8, 15, 0), false);
    case Family::quillet: return std::make_shared<ReportEmulator>(0x0D8C, 0x000C, make_descriptor(4, 0, 0), false);
    case Family::trust: return std::make_shared<ReportEmulator>(0x05A4, 0x9870, make_descriptor(8, 0, 0), false);
    case Family::linksys:
      // Linksys is the only family built with a numbered descriptor, and the only one passed five
      // descriptor arguments.
      return std::make_shared<ReportEmulator>(0x13B1, 0x001D, make_descriptor(7, 0, 8, 3, 4), true);
  }
  // Reached only for a value outside the listed families.
  return nullptr;
}

}  // namespace halvox::handsets::sim
