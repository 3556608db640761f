// The simulated environment of the handset tests.
#include "engine/handsets/sim/sim_environment.h"

#include "engine/handsets/handset_manager.h"
#include "engine/handsets/handsets_state.h"

namespace halvox::handsets::sim {

// Clears the handset state first, then routes backend creation to this bus and time to clock_.
SimEnvironment::SimEnvironment() : bus_(std::make_shared<SimBackend>()) {
  reset_handsets_state();
  set_backend_factory(bus_->factory());
  set_clock(&clock_);
}

// Resets state while the bus is still installed, then restores the defaults.
SimEnvironment::~SimEnvironment() {
  reset_handsets_state();
  set_backend_factory(nullptr);
  set_clock(nullptr);
}

// Plugged openable and with a descriptor, the defaults of plug.
std::shared_ptr<YealinkEmulator> SimEnvironment::plug_yealink(int subtype) {
  auto device = std::make_shared<YealinkEmulator>(yealink_identity(subtype));
  bus_->plug(device);
  return device;
}

std::shared_ptr<Emulator> SimEnvironment::plug(Family family) {
  auto device = make_family_emulator(family);
  bus_->plug(device);
  return device;
}

}  // namespace halvox::handsets::sim
