// Call appearances: dialling, incoming calls, selection, the call operations
// and what protocol events do to a call.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/base/diag.h"
#include "engine/iax2/frame.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

// The order in which a mask's formats are preferred.
constexpr int kCodecOrder[] = {512, 2, 1024, 4, 8, 64, 16, 32, 128, 256, 1};
// The pause between the steps of refuse_busy; it blocks the calling thread, so turning one call
// away holds up the event loop for two waits, 100 ms in all.
constexpr auto kBusyStepWait = std::chrono::milliseconds(50);

// Bounded by the array size N: snprintf keeps at most N-1 characters and terminates the result, so
// longer text is cut short and a null source becomes an empty string.
template <size_t N>
void copy(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text ? text : "");
}

// Range check used before indexing calls with selected_call, which is -1 when nothing is selected,
// or with an index a caller passed in.
bool valid_call(int callno) { return callno >= 0 && callno < static_cast<int>(layer().calls.size()); }

// iLBC is never offered on outgoing calls: GSM stands in for it.
int without_ilbc(int mask) {
  // Example: a mask holding kFormatIlbc and kFormatUlaw comes back with kFormatGsm and
  // kFormatUlaw; a mask without the iLBC bit is returned unchanged.
  if (mask & iax2::kFormatIlbc) mask = (mask & ~iax2::kFormatIlbc) | iax2::kFormatGsm;
  return mask;
}

// A null session returns -1 before the scan, because free appearances hold a null session and
// would otherwise match. The first appearance holding the session wins.
int find_call(const iax2::iax_session* session) {
  if (!session) return -1;
  const auto& calls = layer().calls;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].session == session) return static_cast<int>(i);
  }
  return -1;
}

// The caller must pass a valid callno; if the protocol layer cannot give statistics (result below
// 0), no event is posted.
void post_netstats(int callno) {
  vc_call& call = layer().calls[static_cast<size_t>(callno)];
  int rtt = 0;
  iax2::NetStats local, remote;
  if (iax2::iax_get_netstats(call.session, rtt, local, remote) < 0) return;
  ClientEvent event;
  event.type = kEventNetStats;
  event.netstats.callno = callno;
  event.netstats.rtt = rtt;
  event.netstats.local = {local.jitter, local.losspct, local.losscnt, local.packets, local.delay, local.dropped,
                          local.ooo};
  event.netstats.remote = {remote.jitter, remote.losspct, remote.losscnt, remote.packets, remote.delay,
                           remote.dropped, remote.ooo};
  post_event(event);
}

// The payload is copied only when it is 1 to kTextSize bytes long; otherwise the event is still
// posted, with the url left as constructed. The last byte is forced to a terminator, so a payload
// of exactly kTextSize bytes loses its final byte.
void post_url(int callno, const iax2::SessionEvent& e) {
  ClientEvent event;
  event.type = kEventUrl;
  event.url.callno = callno;
  event.url.kind = kUrl;
  if (e.datalen >= 1 && e.datalen <= kTextSize) {
    std::memcpy(event.url.url, e.data.data(), static_cast<size_t>(e.datalen));
    event.url.url[kTextSize - 1] = '\0';
  }
  post_event(event);
}

// The copy is capped at kTextSize - 1 bytes so there is always room for the terminator.
void post_call_text(int callno, const iax2::SessionEvent& e) {
  ClientEvent event;
  event.type = kEventText;
  event.text.kind = kTextCall;
  event.text.callno = callno;
  const size_t length = std::min<size_t>(static_cast<size_t>(e.datalen), kTextSize - 1);
  std::memcpy(event.text.message, e.data.data(), length);
  event.text.message[length] = '\0';
  post_event(event);
}

// Turns away a call when every appearance is taken.
void refuse_busy(iax2::iax_session* session) {
  post_text(kTextStatus, 0, "Incoming Call, but no appearances");
  // The call is first accepted with format 0, then signalled busy and finally rejected, with a
  // wait before each of the last two steps.
  iax2::iax_accept_call(session, 0);
  std::this_thread::sleep_for(kBusyStepWait);
  iax2::iax_signal_busy(session);
  std::this_thread::sleep_for(kBusyStepWait);
  iax2::iax_reject_call(session, "Too many calls, we're busy!");
  VoiceLayer& l = layer();
  // Afterwards the session of the selected appearance, if it has one, is answered again.
  if (valid_call(l.selected_call) && l.calls[static_cast<size_t>(l.selected_call)].session) {
    iax2::iax_answer_call(l.calls[static_cast<size_t>(l.selected_call)].session);
  }
}

}  // namespace

// Returns the first bit of mask in kCodecOrder order, or 0. Examples: mask 6 (2|4) gives 2; mask
// 1025 (1|1024) gives 1024, because 1024 comes before 1; a bit missing from the order, such as
// 2048 alone, gives 0.
int choose_codec(int mask) {
  for (int format : kCodecOrder) {
    if (mask & format) return format;
  }
  return 0;
}

// Sends the client a snapshot of the appearance; each string is copied with truncation into the
// event's own arrays.
void post_call_state(int callno) {
  const vc_call& call = layer().calls[static_cast<size_t>(callno)];
  ClientEvent event;
  event.type = kEventState;
  event.call.callno = callno;
  event.call.state = call.state;
  event.call.format = call.format;
  copy(event.call.remote, call.remote);
  copy(event.call.remote_name, call.remote_name);
  copy(event.call.local, call.local);
  copy(event.call.local_context, call.local_context);
  post_event(event);
}

// Resets only state, format and session, so the posted event still carries the last call's numbers
// and names. State 0 marks the appearance free for vc_dial and handle_incoming_call, and it drops
// kCallSelected while selected_call may still point here.
void clear_call(int callno) {
  vc_call& call = layer().calls[static_cast<size_t>(callno)];
  call.state = 0;
  call.format = 0;
  call.session = nullptr;
  post_call_state(callno);
}

// A free appearance (state 0) is skipped, which lets vc_hangup_all run over every index. A hangup
// is sent only while the session is still valid, but the appearance is cleared either way.
void dump_call(int callno) {
  vc_call& call = layer().calls[static_cast<size_t>(callno)];
  if (call.state == 0) return;
  if (iax2::iax_session_valid(call.session)) iax2::iax_hangup_call(call.session, "Dumped Call");
  post_text(kTextStatus, callno, "Hanging up call %d", callno);
  clear_call(callno);
}

// Drains the event queue until it returns null. An event goes first to the appearance that owns
// its session, then to the registration handler, and only then to the switch below for sessions
// nobody owns.
void handle_protocol_events() {
  while (iax2::EventPtr event = iax2::iax_next_event(false)) {
    const int callno = find_call(event->session);
    if (callno >= 0) {
      handle_call_event(callno, std::move(event));
      continue;
    }
    if (handle_registration_event(*event)) continue;
    switch (event->etype) {
      case iax2::kEventRegAccepted:
      case iax2::kEventRegRejected:
        post_text(kTextError, 0, "Unexpected registration reply");
        break;
      case 17:
        post_text(kTextError, 0, "Registration requested by someone, but we don't understand!");
        break;
      // A connect for an unknown session is a new incoming call.
      case iax2::kEventConnect:
        handle_incoming_call(std::move(event));
        break;
      case iax2::kEventTimeout:
        post_text(kTextStatus, 0, "Timeout for a non-existant session.  Dropping");
        // Nobody owns it; left alone it would ping its peer for ever.
        if (iax2::iax_session_valid(event->session)) iax2::iax_destroy(event->session);
        break;
      default:
        post_text(kTextStatus, 0, "Event (type %d) for a non-existant session.  Dropping", event->etype);
        break;
    }
  }
}

// Takes the lowest-numbered free appearance; when none is free, the call is turned away busy and
// no appearance changes.
void handle_incoming_call(iax2::EventPtr event) {
  VoiceLayer& l = layer();
  iax2::iax_session* session = event->session;
  int callno = -1;
  for (size_t i = 0; i < l.calls.size(); ++i) {
    if (l.calls[i].state == 0) {
      callno = static_cast<int>(i);
      break;
    }
  }
  if (callno < 0) {
    refuse_busy(session);
    return;
  }
  const iax2::IeSet& ies = event->ies;
  const int capability = static_cast<int>(ies.capability);
  // Tried in order: our preferred formats the caller supports; then the caller's own format if we
  // allow it; then any allowed format the caller supports. Example: preferred 4 and capability 6
  // give 4 at once.
  int format = l.preferred_format & capability;
  if (!format) format = choose_codec(l.allowed_formats & static_cast<int>(ies.format));
  if (!format) format = choose_codec(l.allowed_formats & capability);
  // Rejecting here leaves the chosen appearance free, because nothing has been written to it yet.
  if (!format) {
    iax2::iax_reject_call(session, "Could not negotiate common codec");
    return;
  }
  vc_call& call = l.calls[static_cast<size_t>(callno)];
  // The mask can still hold several bits, for example 6, and choose_codec narrows it to one (2).
  call.format = choose_codec(format);
  copy(call.local, ies.called_number ? ies.called_number : "unknown");
  copy(call.local_context, ies.called_context ? ies.called_context : "");
  copy(call.remote, ies.calling_number ? ies.calling_number : "unknown");
  copy(call.remote_name, ies.calling_name ? ies.calling_name : "unknown");
  call.last_activity = now();
  post_text(kTextStatus, callno, "Call from (%s)", call.remote);
  destroy_codecs(call);
  call.session = session;
  // Active and ringing without kCallOutgoing marks an unanswered incoming call;
  // vc_select_appearance answers exactly that case.
  call.state = kCallActive | kCallRinging;
  iax2::iax_accept_call(session, call.format);
  iax2::iax_ringing(session);
  post_call_state(callno);
  post_text(kTextStatus, callno, "Incoming call on line %d", callno);
}

void handle_call_event(int callno, iax2::EventPtr event) {
  VoiceLayer& l = layer();
  vc_call& call = l.calls[static_cast<size_t>(callno)];
  // Any event for the call, even one handled only by the default case, counts as activity.
  call.last_activity = now();
  switch (event->etype) {
    case iax2::kEventAccept:
      post_text(kTextStatus, callno, "Call %d accepted", callno);
      // Stored on the layer, not on the call; kEventAnswer copies it into whichever call is
      // answered next.
      l.accepted_format = static_cast<int>(event->ies.format);
      break;
    case iax2::kEventHangup:
      post_text(kTextStatus, callno, "Call disconnected by remote");
      clear_call(callno);
      break;
    case iax2::kEventReject:
      post_text(kTextStatus, callno, "Call rejected by remote");
      call.state = (call.state & ~kCallRinging) | kCallRejected;
      // The rejected state is posted before clear_call, so the client sees the rejection before
      // the appearance shows as free.
      post_call_state(callno);
      clear_call(callno);
      break;
    case iax2::kEventVoice:
      handle_voice_event(callno, *event);
      break;
    case iax2::kEventTimeout:
      if (iax2::iax_session_valid(call.session)) iax2::iax_hangup_call(call.session, "Call timed out");
      post_text(kTextStatus, callno, "Call %d timed out.", callno);
      clear_call(callno);
      break;
    case iax2::kEventRinging:
      call.state |= kCallRinging;
      post_call_state(callno);
      post_text(kTextStatus, callno, "Call %d ringing", callno);
      break;
    case iax2::kEventPong:
      post_netstats(callno);
      break;
    case iax2::kEventBusy:
      // Busy ends ringing but keeps the appearance; it is freed only by a later hangup, reject or
      // remote event.
      call.state = (call.state & ~kCallRinging) | kCallBusy;
      post_call_state(callno);
      break;
    case iax2::kEventAnswer:
      // Answered calls no longer ring; the engine reads a ringing outgoing
      // call as still waiting for the far end.
      call.state = (call.state | kCallComplete) & ~kCallRinging;
      // Takes the format from the most recent Accept on any call, as stored at the kEventAccept
      // case above.
      call.format = l.accepted_format;
      post_call_state(callno);
      // The answered call becomes the selected one. Ringing is already cleared, so selecting it
      // does not answer it a second time.
      vc_select_appearance(callno);
      post_text(kTextStatus, callno, "Call %d answered", callno);
      break;
    case iax2::kEventUrl:
      post_url(callno, *event);
      break;
    case iax2::kEventTransferCompleted:
      call.state |= kCallTransfer;
      post_call_state(callno);
      post_text(kTextStatus, callno, "Call %d transfer released", callno);
      break;
    case iax2::kEventMediaHeld:
      // The peer holds us; the protocol layer refuses to hold back.
      iax2::iax_hold_media(call.session, false);
      break;
    // The peer's resume is answered by resuming our side of the media.
    case iax2::kEventMediaResumed:
      iax2::iax_resume_media(call.session);
      break;
    case iax2::kEventText:
      post_call_text(callno, *event);
      break;
    default:
      post_text(kTextStatus, callno, "Unknown event: %d for call %d", event->etype, callno);
      break;
  }
}

void vc_dial(const char* dial_string) {
  LayerLock guard;
  VoiceLayer& l = layer();
  int callno = -1;
  // The selected appearance is reused only while its active bit is clear; otherwise the first
  // appearance with state 0 is taken.
  if (valid_call(l.selected_call) && !(l.calls[static_cast<size_t>(l.selected_call)].state & kCallActive)) {
    callno = l.selected_call;
  } else {
    for (size_t i = 0; i < l.calls.size(); ++i) {
      if (l.calls[i].state == 0) {
        callno = static_cast<int>(i);
        break;
      }
    }
  }
  if (callno < 0) {
    post_text(kTextStatus, 0, "No free call appearances");
    return;
  }
  // On failure the chosen appearance is left exactly as it was.
  iax2::iax_session* session = iax2::iax_session_new();
  if (!session) {
    post_text(kTextError, callno, "Can't make new session");
    return;
  }
  vc_call& call = l.calls[static_cast<size_t>(callno)];
  call.session = session;
  destroy_codecs(call);
  copy(call.remote_name, dial_string);
  // Example: "user@host/1234" gives remote "1234" and remote_name the whole string; with no slash,
  // remote is empty.
  const char* slash = dial_string ? std::strchr(dial_string, '/') : nullptr;
  copy(call.remote, slash ? slash + 1 : "");
  // The local side shows the appearance's caller-id name.
  copy(call.local, call.callerid_name);
  copy(call.local_context, "default");
  // Ringing is added later, by kEventRinging from the far end.
  call.state = kCallActive | kCallOutgoing;
  call.last_activity = now();
  call.last_ping = call.last_activity;
  // Both offered masks go through without_ilbc, so iLBC is never offered.
  iax2::iax_dial(session, call.callerid_number, call.callerid_name, dial_string, nullptr, 0,
                 without_ilbc(l.preferred_format), without_ilbc(l.allowed_formats));
}

// Returns -1 only when index is at or past the end; a negative index clears the selection and
// returns 0.
int vc_select_appearance(int index) {
  LayerLock guard;
  VoiceLayer& l = layer();
  if (index >= static_cast<int>(l.calls.size())) {
    post_text(kTextError, 0, "Error: tried to select out_of_range call %d", index);
    return -1;
  }
  if (index < 0) {
    // No state event is posted for the appearance that loses the selection here.
    if (valid_call(l.selected_call)) l.calls[static_cast<size_t>(l.selected_call)].state &= ~kCallSelected;
    l.selected_call = -1;
    return 0;
  }
  // When the selection moves, the old appearance loses kCallSelected and its state is posted
  // first.
  if (index != l.selected_call) {
    if (valid_call(l.selected_call)) {
      l.calls[static_cast<size_t>(l.selected_call)].state &= ~kCallSelected;
      post_call_state(l.selected_call);
    }
    l.calls[static_cast<size_t>(index)].state |= kCallSelected;
    l.selected_call = index;
  }
  vc_call& call = l.calls[static_cast<size_t>(index)];
  // Selecting an incoming ringing call answers it. Example: an incoming call ringing on appearance
  // 2 gets kCallComplete, loses kCallRinging, and its session is answered.
  if (!(call.state & kCallOutgoing) && (call.state & kCallRinging)) {
    call.state = (call.state | kCallComplete) & ~kCallRinging;
    iax2::iax_answer_call(call.session);
  }
  post_call_state(index);
  return 0;
}

int vc_selected_appearance() {
  LayerLock guard;
  return layer().selected_call;
}

// selected_call is not reset, so the selection stays on the now-free appearance.
void vc_hangup_selected() {
  LayerLock guard;
  if (valid_call(layer().selected_call)) dump_call(layer().selected_call);
}

void vc_hangup_all() {
  LayerLock guard;
  for (size_t i = 0; i < layer().calls.size(); ++i) dump_call(static_cast<int>(i));
}

namespace {

// Same shape as dump_call, but sends a reject instead of a hangup; a free appearance is left
// alone.
void reject_call(int callno) {
  vc_call& call = layer().calls[static_cast<size_t>(callno)];
  if (call.state == 0) return;
  if (iax2::iax_session_valid(call.session)) iax2::iax_reject_call(call.session, "Call rejected manually.");
  clear_call(callno);
}

}  // namespace

void vc_reject_selected() {
  LayerLock guard;
  VoiceLayer& l = layer();
  if (valid_call(l.selected_call)) reject_call(l.selected_call);
}

// Does not touch the selection.
void vc_reject_appearance(int index) {
  LayerLock guard;
  if (valid_call(index)) reject_call(index);
}

// Does nothing when no appearance is selected or when the selected one is not active.
void vc_send_digit(char digit) {
  LayerLock guard;
  VoiceLayer& l = layer();
  if (!valid_call(l.selected_call)) return;
  vc_call& call = l.calls[static_cast<size_t>(l.selected_call)];
  if (call.state & kCallActive) iax2::iax_send_tone(call.session, digit);
}

// Returns -1 for a bad index, an appearance without a session, or a failed hold; any nonzero music
// value asks for music.
int vc_hold_appearance(int index, int music) {
  LayerLock guard;
  if (!valid_call(index) || !layer().calls[static_cast<size_t>(index)].session) return -1;
  return iax2::iax_hold_media(layer().calls[static_cast<size_t>(index)].session, music != 0) < 0 ? -1 : 0;
}

// Invalid indexes and appearances without a session are ignored; no result is returned.
void vc_resume_appearance(int index) {
  LayerLock guard;
  if (!valid_call(index) || !layer().calls[static_cast<size_t>(index)].session) return;
  iax2::iax_resume_media(layer().calls[static_cast<size_t>(index)].session);
}

}  // namespace halvox::voice
