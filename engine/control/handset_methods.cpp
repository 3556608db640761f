// The USB handsets as the host uses them: keys, display, lamp, work mode,
// presence; and the callback through which the handset manager reports.
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/handsets/handset_manager.h"

namespace halvox::control {
namespace {

// Handset displays show this many characters.
constexpr size_t kDisplayWidth = 12;

}  // namespace

int on_handset_event(int32_t event_word) {
  EngineShared& s = shared();
  // Destruction waits for a callback that uses the control.
  std::shared_lock guard(s.control_lock);
  ControlState* control = s.control;
  if (!control) return 1;
  const int kind = handsets::EventKindOf(event_word);
  const int value = handsets::EventValueOf(event_word);
  // The manager reporting is alive while its thread runs this; taking a
  // reference here could leave its last one on its own thread.
  handsets::HandsetManager* reporting = nullptr;
  {
    std::lock_guard handsets_guard(s.handsets_lock);
    reporting = s.handsets.get();
  }
  if (kind == handsets::kEventKey) {
    if (reporting) apply_dial_tone_rule(*reporting, value);
  } else if (kind == handsets::kEventPresent || kind == handsets::kEventAllGone) {
    s.handset_count = value;
    if (reporting) reporting->set_handset_count(value);
    wait_for_handset_sound_device(*control);
    control->devices_changed = true;
  }
  return 1;
}

int32_t CHalvoxLiteCtrl::UsbPhoneGetKey() {
  return guarded<int32_t>(0, [] {
    EngineShared& s = shared();
    // Not a reference: the wait ends only when the manager is destroyed,
    // which a reference held here would put off for ever.
    handsets::HandsetManager* handsets = nullptr;
    bool single_hook_key = false;
    {
      std::lock_guard guard(s.handsets_lock);
      handsets = s.handsets.get();
      if (handsets) single_hook_key = handsets->single_hook_key();
    }
    if (!handsets) return 0;
    const int key = handsets->ReadKey();
    if (single_hook_key && key == handsets::kKeyCall && s.engine_state == kConnected) return int{handsets::kKeyHangUp};
    return key;
  });
}

BOOL CHalvoxLiteCtrl::UsbPhoneLCDprint(const BSTR& napis) {
  return with_handsets([&](handsets::HandsetManager& handsets) {
    handsets.ShowTextAll(std::string(kDisplayWidth, ' '));
    handsets.ShowTextAll(last_characters(to_utf8(napis), kDisplayWidth));
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::UsbPhoneLed(int32_t par) {
  return with_handsets([&](handsets::HandsetManager& handsets) {
    if (par == 1) handsets.LampOnAll();
    if (par == 0) handsets.LampOffAll();
    return kTrue;
  });
}

// The handsets have one way of working: the choice is accepted and changes nothing.
BOOL CHalvoxLiteCtrl::UsbPhoneWorkMethod(int32_t /*audiopar*/) { return kTrue; }

int16_t CHalvoxLiteCtrl::UsbPhone() { return static_cast<int16_t>(to_bool(shared().handset_count != 0)); }

}  // namespace halvox::control
