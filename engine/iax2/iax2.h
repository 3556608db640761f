// The IAX2 protocol layer as the voice client sees it: sessions, events and
// the operations that register, call and carry media.
//
// The layer is single-threaded: callers serialise every call (the voice
// client holds its lock around them).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/iax2/ie.h"

namespace halvox::iax2 {

struct iax_session;

enum EventKind : int {
  kEventConnect = 0,
  kEventAccept = 1,
  kEventHangup = 2,
  kEventReject = 3,
  kEventVoice = 4,
  kEventDtmf = 5,
  kEventTimeout = 6,
  kEventLagRequest = 7,  // internal
  kEventLagReply = 8,
  kEventRinging = 9,
  kEventPing = 10,  // internal
  kEventPong = 11,
  kEventBusy = 12,
  kEventAnswer = 13,
  kEventImage = 14,
  kEventAuthRequested = 15,
  kEventRegAccepted = 18,
  kEventUrl = 19,
  kEventUrlLoadComplete = 20,
  kEventTransferCompleted = 21,
  kEventDialplanReply = 23,
  kEventMediaHeld = 25,
  kEventMediaResumed = 26,
  kEventUnlink = 27,
  kEventLinkReject = 28,
  kEventText = 29,
  kEventRegRejected = 30,
  kEventLinkUrl = 31,
  kEventComfortNoise = 32,
  kEventTransferRejected = 1001,
  kEventTransferReady = 1003,
};

struct SessionEvent {
  int etype = 0;
  int subclass = 0;
  uint32_t ts = 0;
  iax_session* session = nullptr;
  int datalen = 0;
  IeSet ies;  // points into `data` for IAX frames
  // The payload with one spare byte behind it.
  std::vector<uint8_t> data;
};

using EventPtr = std::unique_ptr<SessionEvent>;

// Datagram functions that replace the layer's own socket.
using SendFunction = int (*)(const void* datagram, size_t length, const sockaddr_in& to);
using ReceiveFunction = int (*)(void* buffer, size_t capacity, sockaddr_in& from);

// Creates and binds the UDP socket (once). Returns the bound port or -1.
int iax_init(int port);
void iax_set_networking(SendFunction send, ReceiveFunction receive);
int iax_get_fd();
int iax_bound_port();

// The clock of every protocol timer; null restores the system clock.
void iax_set_clock(const Clock* clock);

iax_session* iax_session_new();
bool iax_session_valid(const iax_session* session);
// Sessions in the list: lets a test see that nothing was left behind.
int iax_session_count();
void iax_destroy(iax_session* session);

// Milliseconds until the next scheduled entry (at least 0), -1 when none.
int iax_time_to_next_event();
// The next event, or null. With `blocking`, waits for the socket or the
// next scheduled entry first.
EventPtr iax_next_event(bool blocking);

int iax_register(iax_session* session, const char* server, const char* peer, const char* secret, int refresh);
int iax_dial(iax_session* session, const char* caller_number, const char* caller_name, const char* dial_string,
             const char* language, int wait, int format, int capability);
int iax_accept_call(iax_session* session, int format);
int iax_ringing(iax_session* session);
int iax_answer_call(iax_session* session);
int iax_signal_busy(iax_session* session);
int iax_reject_call(iax_session* session, const char* cause);
int iax_hangup_call(iax_session* session, const char* cause);
int iax_send_tone(iax_session* session, char digit);
int iax_send_voice(iax_session* session, int format, const uint8_t* data, size_t length, int samples);
int iax_send_comfort_noise(iax_session* session);
int iax_send_text_frame(iax_session* session, const char* text);
int iax_hold_media(iax_session* session, bool music);
int iax_resume_media(iax_session* session);

struct NetStats {
  int jitter = 0;
  int losspct = 0;
  int losscnt = 0;
  int packets = 0;
  int delay = 0;
  int dropped = 0;
  int ooo = 0;
};

// Round trip in ms; the peer's figures from its last PONG; ours from the
// jitter buffer. -1 for an invalid session.
int iax_get_netstats(iax_session* session, int& rtt, NetStats& local, NetStats& remote);

// The last failure the layer recorded; never shown to the user.
std::string iax_last_error();

// Selects the debug line of each REGREQ: set for a first registration,
// cleared by the refresh loop.
void iax_set_first_registration(bool first);

// Per-call state shared with the voice layer.
bool iax_media_path_changed();

// Ends every session, empties the scheduler, closes the socket and restores
// the defaults (tests; the engine calls it when it finishes).
void iax_shutdown();

}  // namespace halvox::iax2
