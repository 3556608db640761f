// Installs a simulated HID bus and a test clock for the handset subsystem
// while it lives, and puts the defaults back afterwards.
#pragma once

#include <memory>

#include "engine/handsets/sim/family_emulators.h"
#include "engine/handsets/sim/sim_backend.h"
#include "engine/handsets/sim/test_clock.h"
#include "engine/handsets/sim/yealink_emulator.h"

namespace halvox::handsets::sim {

class SimEnvironment {
 public:
  SimEnvironment();
  ~SimEnvironment();
  SimEnvironment(const SimEnvironment&) = delete;
  SimEnvironment& operator=(const SimEnvironment&) = delete;

  SimBackend& bus() { return *bus_; }
  halvox::ManualClock& clock() { return clock_; }

  // A Yealink device of the given sub-type, plugged in.
  std::shared_ptr<YealinkEmulator> plug_yealink(int subtype);
  std::shared_ptr<Emulator> plug(Family family);

 private:
  std::shared_ptr<SimBackend> bus_;
  halvox::ManualClock clock_;
};

}  // namespace halvox::handsets::sim
