// Placing, answering, refusing, parking and ending calls, touch tones, and
// whether incoming calls are offered.
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"
#include "engine/voice/voice_client.h"

namespace halvox::control {
namespace {


// The voice client keeps a dial string in a buffer of this size; a longer one
// would be cut and dial something else.
constexpr size_t kMaxDialString = 259;
// Numbers of this length are the provider's own subscribers, served by the
// registration server.
constexpr size_t kRegistrationServerNumberLength = 6;

// A name typed in place of a number becomes the number the service has for it.
std::string resolve_number(const ControlState& state, std::string number) {
  const std::optional<services::NumberLookup> target = services::number_lookup_target(number);
  if (!target) return number;
  const services::HttpReply reply = services::HttpGet(
      state.settings, services::number_lookup_request(target->user, target->service, state.use_https));
  if (std::optional<std::string> digits = services::number_from_lookup_reply(reply.body)) return *digits;
  return number;
}

void dial_worker(ControlState& state, std::string number) {
  EngineShared& s = shared();
  if (!state.registered) {
    s.engine_state = kIdle;
    return;
  }
  number = resolve_number(state, std::move(number));
  const std::string& host = character_count(number) == kRegistrationServerNumberLength
                                ? state.settings.RegistrationHost
                                : state.settings.VoiceHost;
  std::string dial_string;
  std::string login, user;
  {
    std::lock_guard guard(state.account_lock);
    dial_string = state.voice_user + ":" + state.voice_secret + "@" + host + "/" + number;
    state.credit_text = kNoBalance;
    login = state.login_name;
    user = state.voice_user;
  }
  if (dial_string.size() > kMaxDialString) {
    wipe(dial_string);
    s.engine_state = kIdle;
    return;
  }
  voice::vc_set_caller_identity(login.c_str(), user.c_str());
  s.dialled_since_refresh = true;
  voice::vc_dial(dial_string.c_str());
  wipe(dial_string);
}

}  // namespace

BOOL CHalvoxLiteCtrl::MakeCall(const BSTR& sPhone) {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    if (state.preferred_formats != 0 || state.allowed_formats != 0) {
      voice::vc_set_format_masks(state.preferred_formats, state.allowed_formats);
    }
    std::string number = to_utf8(sPhone);
    shared().engine_state = kDialling;
    const bool started = state.workers.start([&state, number = std::move(number)]() mutable {
      try {
        dial_worker(state, std::move(number));
      } catch (...) {
        shared().engine_state = kIdle;
      }
    });
    if (!started) shared().engine_state = kIdle;
    return to_bool(started);
  });
}

BOOL CHalvoxLiteCtrl::Infoline() {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    if (state.registered) {
      std::lock_guard guard(state.account_lock);
      voice::vc_set_caller_identity(state.login_name.c_str(), state.voice_user.c_str());
    }
    shared().dialled_since_refresh = true;
    const std::string target = state.settings.InfoLineHost + "/" + state.settings.InfoLineExtension;
    voice::vc_dial(target.c_str());
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Testcall() {
  return guarded<BOOL>(kFalse, [&] {
    shared().dialled_since_refresh = true;
    const std::string target = state_->settings.VoiceHost + "/" + state_->settings.TestExtension;
    voice::vc_dial(target.c_str());
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::SendTone(int32_t lTone) {
  return guarded<BOOL>(kFalse, [&] {
    // No character is defined past 11: nothing is sent.
    if (lTone >= 0 && lTone <= 9) voice::vc_send_digit(static_cast<char>('0' + lTone));
    if (lTone == 10) voice::vc_send_digit('*');
    if (lTone == 11) voice::vc_send_digit('#');
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Hold_Unhold() {
  return guarded<BOOL>(kFalse, [&] {
    ControlState& state = *state_;
    if (state.on_hold) {
      const int held = state.held_appearance;
      voice::vc_resume_appearance(held);
      voice::vc_select_appearance(held);
      state.on_hold = false;
      shared().engine_state = kConnected;
      return kTrue;
    }
    const int selected = voice::vc_selected_appearance();
    if (selected < 0) return kFalse;
    // An appearance is selected even with no call on it: only a call that
    // can be held is parked.
    if (voice::vc_hold_appearance(selected, 1) < 0) return kFalse;
    state.held_appearance = selected;
    voice::vc_select_appearance(-1);
    state.on_hold = true;
    shared().engine_state = kOnHold;
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::TerminateCall() {
  return guarded<BOOL>(kFalse, [] {
    voice::vc_hangup_selected();
    set_caller_id(kNoCaller);
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Accept() {
  return guarded<BOOL>(kFalse, [] {
    shared().engine_state = kConnected;
    voice::vc_select_appearance(shared().incoming_appearance);
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Reject() {
  return guarded<BOOL>(kFalse, [] {
    // Selecting the ringing call first would answer it: the caller would be
    // connected for a moment and the answer's event would report the call
    // as connected after this has said it ended.
    voice::vc_reject_appearance(shared().incoming_appearance);
    shared().engine_state = kEnded;
    set_caller_id(kNoCaller);
    return kTrue;
  });
}

BOOL CHalvoxLiteCtrl::Listen() {
  shared().listening = true;
  return kTrue;
}

BOOL CHalvoxLiteCtrl::TerminateListening() {
  shared().listening = false;
  return kTrue;
}

BOOL CHalvoxLiteCtrl::Forward(const BSTR&) { return kTrue; }

BOOL CHalvoxLiteCtrl::Transfer() { return kTrue; }

}  // namespace halvox::control
