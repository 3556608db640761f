// The codes the host polls and what the voice client's call-state events do
// to them.
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "engine/control/control_state.h"
#include "engine/control/event_pump.h"
#include "engine/control/wide_text.h"
#include "engine/services/account_requests.h"
#include "engine/services/http_get.h"

namespace halvox::control {
namespace {

using namespace std::chrono_literals;
using voice::CallStateEvent;

// How long an ended call waits before the ended state and cleared caller id are published; if
// pause returns false, both are left unchanged.
constexpr auto kEndedDelay = 1000ms;
constexpr auto kRegStateRecheck = 10ms;

// The name the account service has for a caller's number, if any.
std::optional<std::string> caller_name(const std::string& remote) {
  // Without settings no request is made and no name is returned.
  const std::shared_ptr<const Settings> settings = shared_settings();
  if (!settings) return std::nullopt;
  const services::HttpReply reply = services::HttpGet(*settings, services::caller_name_request(remote));
  return services::caller_name_from_reply(reply.body);
}

// Only ringing, complete, rejected or busy change the state; any other flag combination returns
// before the dial tone is touched.
void outgoing_call_changed(int flags) {
  EngineShared& s = shared();
  if (flags & voice::kCallRinging) {
    s.engine_state = kFarEndRinging;
  } else if (flags & voice::kCallComplete) {
    s.engine_state = kConnected;
  } else if (flags & (voice::kCallRejected | voice::kCallBusy)) {
    s.engine_state = kIdle;
  } else {
    return;
  }
  dial_tone_off();
}

void incoming_call_rings(const CallStateEvent& event) {
  EngineShared& s = shared();
  // The dial tone stops for any ringing call, even when the engine is not listening and the call
  // is otherwise ignored.
  dial_tone_off();
  if (!s.listening) return;
  s.incoming_appearance = event.callno;
  // strnlen bounds the copy by the array size, because the number may fill the array without a
  // terminator.
  const std::string remote(event.remote, strnlen(event.remote, sizeof event.remote));
  set_caller_id(remote);
  if (services::caller_name_wanted(remote)) {
    const std::optional<std::string> name = caller_name(remote);
    if (name && !name->empty()) set_caller_id(*name);
  }
  // The number is the fallback caller id when the name lookup has left the no-caller value in
  // place.
  if (caller_id() == kNoCaller) set_caller_id(remote);
  s.engine_state = kOffered;
}

}  // namespace

// Flags are tested in a fixed order: an inactive call ends; otherwise outgoing takes precedence
// over ringing, ringing over complete, and anything else resets to idle.
void handle_call_state(const CallStateEvent& event, const EventPump::Pause& pause) {
  EngineShared& s = shared();
  const int flags = event.state;
  if (!(flags & voice::kCallActive)) {
    if (!pause(kEndedDelay)) return;
    s.engine_state = kEnded;
    set_caller_id(kNoCaller);
    return;
  }
  if (flags & voice::kCallOutgoing) {
    outgoing_call_changed(flags);
  } else if (flags & voice::kCallRinging) {
    incoming_call_rings(event);
  } else if (flags & voice::kCallComplete) {
    if (s.listening) s.engine_state = kConnected;
  } else {
    s.engine_state = kIdle;
  }
}

int on_client_event(voice::ClientEvent event) {
  if (event.type != voice::kEventState) return 0;
  EngineShared& s = shared();
  // Posting under pump_lock keeps the pump from being replaced or cleared during the post; events
  // other than state changes, and events arriving while there is no pump, are dropped.
  std::lock_guard guard(s.pump_lock);
  if (s.pump) s.pump->post(event.call);
  return 0;
}

int32_t CHalvoxLiteCtrl::GetState() { return shared().engine_state; }

int32_t CHalvoxLiteCtrl::GetRegState() {
  return guarded<int32_t>(0, [&] {
    const auto logged_in = [&] {
      return state_->registered || state_->reg_state_ex == kRegExHttps + kRegExLoggedIn ||
             state_->reg_state_ex == kRegExHttp + kRegExLoggedIn;
    };
    // Makes at most two passes, with a 10 ms sleep between them. In progress gives 1, logged in
    // gives 2, and neither after both passes gives 0. The in-progress check is repeated after the
    // login check so that a registration starting in between still reads as 1.
    for (int round = 0; round < 2; ++round) {
      if (state_->registration_in_progress == 1) return 1;
      if (logged_in()) return 2;
      if (state_->registration_in_progress == 1) return 1;
      if (round == 0) std::this_thread::sleep_for(kRegStateRecheck);
    }
    return 0;
  });
}

int32_t CHalvoxLiteCtrl::GetRegStateEx() { return state_->reg_state_ex; }

int16_t CHalvoxLiteCtrl::GetSMSState() { return static_cast<int16_t>(state_->sms_state.load()); }

BSTR CHalvoxLiteCtrl::GetCallerID() {
  // Converts the current caller id to UTF-16 on each call; the empty BSTR is the value passed to
  // guarded for the failure case.
  return guarded<BSTR>(BSTR(), [] { return to_utf16(caller_id()); });
}

}  // namespace halvox::control
