// The handsets' ringers, the dial tone in a lifted handset, and the ring
// tone the engine plays on a named sound device.
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/handsets/handset_manager.h"

namespace halvox::control {

// Lifting the handset starts the dial tone only if it is not already on and the engine is idle or
// ended; any other key stops it. The exchange clears the flag and detects that it was set in one
// step, so DialToneOffAll runs once.
void apply_dial_tone_rule(handsets::HandsetManager& handsets, int key) {
  EngineShared& s = shared();
  if (key == handsets::kKeyOffHook) {
    const int32_t engine_state = s.engine_state;
    if (!s.dial_tone_on && (engine_state == kIdle || engine_state == kEnded)) {
      handsets.DialToneOnAll();
      s.dial_tone_on = true;
    }
    return;
  }
  if (s.dial_tone_on.exchange(false)) handsets.DialToneOffAll();
}

// The flag is cleared even when no handset manager exists, so a later off-hook can start the tone
// again.
void dial_tone_off() {
  if (!shared().dial_tone_on.exchange(false)) return;
  if (std::shared_ptr<handsets::HandsetManager> handsets = handset_manager()) handsets->DialToneOffAll();
}

BOOL CHalvoxLiteCtrl::UsbPhoneRing(int32_t par) {
  return with_handsets([&](handsets::HandsetManager& handsets) {
    // Values other than 0 and 1 do nothing, yet still return kTrue.
    if (par == 1) handsets.RingAll();
    if (par == 0) handsets.StopRingAll();
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::UsbPhoneSetRing(const BSTR& napis) {
  return with_handsets([&](handsets::HandsetManager& handsets) {
    handsets.set_ring_file(to_utf8(napis));
    return kTrue;
  });
}

int32_t CHalvoxLiteCtrl::RingOn(const BSTR& urzadzenie) {
  return with_handsets(
      [&](handsets::HandsetManager& handsets) { return to_bool(handsets.StartRingOn(to_utf8(urzadzenie)) != 0); });
}

int32_t CHalvoxLiteCtrl::RingOff() {
  return with_handsets([](handsets::HandsetManager& handsets) {
    handsets.StopRingOn();
    return kTrue;
  });
}

}  // namespace halvox::control
