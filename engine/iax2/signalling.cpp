// Registration, calls, authentication and what each received frame means.
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/diag.h"
#include "engine/iax2/md5.h"
#include "engine/iax2/session.h"

namespace halvox::iax2 {
namespace {

// Server and dial strings are cut to this many characters before they are split, so anything past
// it is ignored.
constexpr size_t kMaxServerText = 255;
// Sent as the version element of every NEW that iax_dial builds.
constexpr uint16_t kProtocolVersion = 2;

// snprintf truncates to fit the credential buffer and always terminates it; a null text stores an
// empty string.
void copy_text(char (&out)[kCredentialSize], const char* text) {
  std::snprintf(out, sizeof out, "%s", text ? text : "");
}

// The first IPv4 address of a host name or dotted address.
bool resolve(const std::string& host, int port, sockaddr_in& out) {
  // Restricting the lookup to IPv4 datagram results is what makes the sockaddr_in cast below
  // valid.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // No service is passed, so the lookup leaves the port unset; on failure the error text names the
  // host.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
    set_error("Invalid hostname: " + host);
    return false;
  }
  // The address is copied out before freeaddrinfo releases the list, then the requested port
  // replaces whatever the lookup left.
  out = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  out.sin_port = htons(static_cast<uint16_t>(port));
  freeaddrinfo(found);
  return true;
}

// "host" or "host:port".
void split_host_port(const std::string& text, std::string& host, int& port) {
  // For "pbx:4570" this gives host "pbx" and port 4570; without a colon the default port stays.
  // atoi yields 0 for a missing or non-numeric port, so "pbx:" gives port 0.
  const size_t colon = text.find(':');
  host = text.substr(0, colon);
  port = kDefaultPort;
  if (colon != std::string::npos) port = std::atoi(text.c_str() + colon + 1);
}

// Goes through the reliable path; seqno -1 makes send_frame take the next outgoing sequence
// number.
int send_control(iax_session* s, int subclass) { return send_plain(s, kFrameControl, subclass, 0, nullptr, 0, -1); }

int send_iax(iax_session* s, int command, const IeBuffer& ies) {
  return send_plain(s, kFrameIax, command, 0, ies.buf, static_cast<size_t>(ies.pos), -1);
}

// Sent in final mode, so the session is destroyed once the frame has been transmitted
// successfully; callers must not use it afterwards.
int send_cause(iax_session* s, int command, const char* cause) {
  IeBuffer ies;
  ies.pos = 0;
  ie_append_str(ies, kIeCause, cause);
  return send_final(s, kFrameIax, command, 0, ies.buf, static_cast<size_t>(ies.pos), -1);
}

// A NUL is appended after the payload so text frames can be read as a C string, while datalen
// still counts only the payload bytes. With no payload the copied range is empty and data holds
// just that NUL.
EventPtr make_event(iax_session* s, int etype, const FullHeader& h, int subclass, const uint8_t* payload,
                    size_t length) {
  auto event = std::make_unique<SessionEvent>();
  event->etype = etype;
  event->subclass = subclass;
  event->ts = h.timestamp;
  event->session = s;
  event->datalen = static_cast<int>(length);
  event->data.assign(payload, payload + length);
  event->data.push_back(0);
  return event;
}

// Busy and congestion both surface as the busy event; any other control subclass produces no
// event.
EventPtr handle_control(iax_session* s, const FullHeader& h, int subclass) {
  switch (subclass) {
    case kControlRinging: return make_event(s, kEventRinging, h, subclass, nullptr, 0);
    case kControlAnswer: return make_event(s, kEventAnswer, h, subclass, nullptr, 0);
    case kControlBusy:
    case kControlCongestion: return make_event(s, kEventBusy, h, subclass, nullptr, 0);
    default: return nullptr;
  }
}

EventPtr handle_html(iax_session* s, const FullHeader& h, const uint8_t* payload, size_t length) {
  // HTML subclasses are read from the raw byte.
  int etype;
  switch (h.subclass) {
    case kHtmlUrl: etype = kEventUrl; break;
    case kHtmlLoadComplete: etype = kEventUrlLoadComplete; break;
    case kHtmlLinkUrl: etype = kEventLinkUrl; break;
    case kHtmlUnlink: etype = kEventUnlink; break;
    case kHtmlLinkReject: etype = kEventLinkReject; break;
    default: return nullptr;
  }
  return make_event(s, etype, h, h.subclass, payload, length);
}

// The round trip is our elapsed send time minus the timestamp the PONG echoes. The ping time is a
// weighted average, two thirds old and one third new: 90 ms with a 120 ms sample gives (180 + 120)
// / 3 = 100. The loss element packs the percentage in its top byte and the count in its low 24
// bits.
void update_pong(iax_session* s, const FullHeader& h, const IeSet& ies) {
  const int64_t round_trip = int64_t{elapsed_tx_ms(s)} - int64_t{h.timestamp};
  s->pingtime = static_cast<int>((2 * int64_t{s->pingtime} + round_trip) / 3);
  s->remote.jitter = static_cast<int>(ies.rr_jitter);
  s->remote.losspct = static_cast<int>(ies.rr_loss >> 24);
  s->remote.losscnt = static_cast<int>(ies.rr_loss & 0xFFFFFF);
  s->remote.packets = static_cast<int>(ies.rr_pkts);
  s->remote.delay = static_cast<int>(ies.rr_delay);
  s->remote.dropped = static_cast<int>(ies.rr_dropped);
  s->remote.ooo = static_cast<int>(ies.rr_ooo);
}

// The event arrives with its information elements already parsed. Returning nullptr means the
// command was handled here, and the unique_ptr then frees the event.
EventPtr handle_iax(iax_session* s, const FullHeader& h, int command, EventPtr event, const sockaddr_in& from) {
  IaxLayer& l = layer();
  const IeSet& ies = event->ies;
  switch (command) {
    case kIaxNew:
      // An incoming call starts with fresh per-call state, so voice_received and the transfer
      // bookkeeping from an earlier call do not carry over.
      reset_call_state();
      s->capability = static_cast<int>(ies.capability);
      event->etype = kEventConnect;
      return event;
    case kIaxPing:
    case kIaxPoke:
      event->etype = kEventPing;
      return event;
    case kIaxPong:
      update_pong(s, h, ies);
      event->etype = kEventPong;
      return event;
    case kIaxAck:
      // Clears the flag that send_frame raises on each outgoing voice frame.
      l.voice_ack_pending = false;
      return nullptr;
    case kIaxHangup:
      // A call that never carried voice was refused rather than ended.
      event->etype = l.call.voice_received ? kEventHangup : kEventReject;
      return event;
    case kIaxReject:
      event->etype = kEventReject;
      return event;
    case kIaxInval:
      event->etype = kEventHangup;
      return event;
    case kIaxAccept:
      // At least one offered format bit must match our capability: capability 0x6 accepts format
      // 0x4 but rejects 0x8.
      if (ies.format & static_cast<uint32_t>(s->capability)) {
        event->etype = kEventAccept;
        return event;
      }
      // Sent once; delivering the reject event then ends the session.
      {
        IeBuffer cause;
        cause.pos = 0;
        ie_append_str(cause, kIeCause, "Unable to negotiate codec");
        // Sent immediately, without being scheduled for retransmission.
        send_immediate(s, kFrameIax, kIaxReject, 0, cause.buf, static_cast<size_t>(cause.pos), -1);
      }
      event->etype = kEventReject;
      return event;
    case kIaxAuthReq:
      // The challenge is answered automatically only when a local username is set, equals the
      // requested one and a secret is stored; otherwise the application gets the request as an
      // event.
      if (s->username[0] && ies.username && std::strcmp(s->username, ies.username) == 0 && s->secret[0]) {
        IeBuffer reply;
        reply.pos = 0;
        append_auth(reply, ies.authmethods, ies.challenge, s->secret);
        send_iax(s, kIaxAuthRep, reply);
        return nullptr;
      }
      event->etype = kEventAuthRequested;
      return event;
    case kIaxLagRq:
      event->etype = kEventLagRequest;
      return event;
    case kIaxLagRp:
      event->etype = kEventLagReply;
      // The lag reply's timestamp is replaced by the round trip in milliseconds, measured against
      // our send clock.
      event->ts = elapsed_tx_ms(s) - h.timestamp;
      return event;
    // Answers the registration challenge with a fresh REGREQ carrying the username, the refresh
    // truncated to 16 bits and the MD5 result.
    case kIaxRegAuth: {
      IeBuffer reply;
      reply.pos = 0;
      ie_append_str(reply, kIeUsername, s->username);
      ie_append_short(reply, kIeRefresh, static_cast<uint16_t>(s->refresh));
      append_auth(reply, ies.authmethods, ies.challenge, s->secret);
      send_iax(s, kIaxRegReq, reply);
      return nullptr;
    }
    case kIaxRegAck:
      event->etype = kEventRegAccepted;
      return event;
    case kIaxRegRej:
      event->etype = kEventRegRejected;
      return event;
    case kIaxDpRep:
      event->etype = kEventDialplanReply;
      return event;
    case kIaxTxReq:
    case kIaxTxCnt:
    case kIaxTxAcc:
    case kIaxTxReady:
    case kIaxTxRel:
    case kIaxTxRej:
      return handle_transfer_command(s, std::move(event), h, from);
    case kIaxQuelch:
      // While held is set, send_voice drops outgoing voice and returns 0.
      s->held = 1;
      event->etype = kEventMediaHeld;
      return event;
    case kIaxUnquelch:
      s->held = 0;
      event->etype = kEventMediaResumed;
      return event;
    default:
      return nullptr;
  }
}

}  // namespace

// Replaces the whole per-call state with a value-initialised CallState.
void reset_call_state() { layer().call = CallState{}; }

void append_auth(IeBuffer& ies, uint32_t methods, const char* challenge, const char* secret) {
  // Only the MD5 challenge is answered: a plaintext request would hand the
  // secret to whoever asks, so it gets no authentication element at all.
  if ((methods & kAuthMd5) && challenge) {
    // The hash covers the challenge immediately followed by the secret: challenge "1234" and
    // secret "pw" hash "1234pw". It is appended as hex text.
    ie_append_str(ies, kIeMd5Result, md5_hex(std::string(challenge) + (secret ? secret : "")).c_str());
  }
}

EventPtr handle_full_frame(iax_session* s, const FullHeader& h, int subclass, uint8_t* payload, size_t length,
                           const sockaddr_in& from) {
  IaxLayer& l = layer();
  switch (h.type) {
    // A DTMF event carries the digit only in its subclass; the payload is not copied.
    case kFrameDtmf: return make_event(s, kEventDtmf, h, subclass, nullptr, 0);
    case kFrameVoice:
      // Records that voice arrived, which later turns a HANGUP into a hangup rather than a reject.
      // The format is kept as the incoming voice format.
      l.call.voice_received = true;
      s->voiceformat_in = subclass;
      return make_event(s, kEventVoice, h, subclass, payload, length);
    case kFrameComfortNoise: return make_event(s, kEventComfortNoise, h, subclass, payload, length);
    case kFrameControl: return handle_control(s, h, subclass);
    case kFrameText: {
      EventPtr event = make_event(s, kEventText, h, subclass, payload, length);
      // Text frames are also scanned for "IP <address> <port>" announcements. This relies on the
      // NUL that make_event appends.
      handle_announcement(s, reinterpret_cast<const char*>(event->data.data()));
      return event;
    }
    case kFrameImage: return make_event(s, kEventImage, h, subclass, payload, length);
    case kFrameHtml: return handle_html(s, h, payload, length);
    case kFrameIax: {
      EventPtr event = make_event(s, -1, h, subclass, payload, length);
      // If the elements cannot be parsed, the whole frame is dropped and the error text is set.
      if (parse_ies(event->ies, event->data.data(), event->datalen) != 0) {
        set_error("Unable to parse IE's");
        return nullptr;
      }
      return handle_iax(s, h, subclass, std::move(event), from);
    }
    default: return nullptr;
  }
}

// Returns -1 for a null session or server or for an unresolvable host; otherwise it returns the
// send result. The secret is stored before the lookup, the username only after it succeeds.
// Because send_frame treats REGREQ like an immediate frame, it is never retransmitted.
int iax_register(iax_session* s, const char* server, const char* peer, const char* secret, int refresh) {
  diag::debug_log("int iax_register(struct iax_session *session, char *server, char *peer, char *secret, int refresh)");
  if (!s || !server) return -1;
  std::string host;
  int port = kDefaultPort;
  split_host_port(std::string(server).substr(0, kMaxServerText), host, port);
  copy_text(s->secret, secret);
  sockaddr_in address{};
  if (!resolve(host, port, address)) return -1;
  s->peer_addr = address;
  copy_text(s->username, peer);
  s->refresh = refresh;
  IeBuffer ies;
  ies.pos = 0;
  ie_append_str(ies, kIeUsername, peer ? peer : "");
  // The refresh is cast to 16 bits, so 70000 goes out as 4464.
  ie_append_short(ies, kIeRefresh, static_cast<uint16_t>(refresh));
  return send_iax(s, kIaxRegReq, ies);
}

// Call state is reset before the arguments are checked, so even a failed dial clears it. The ping
// is scheduled before the host is resolved.
int iax_dial(iax_session* s, const char* caller_number, const char* caller_name, const char* dial_string,
             const char* language, int wait, int format, int capability) {
  reset_call_state();
  if (!dial_string) {
    set_error("Invalid IAX Call Handle\n");
    return -1;
  }
  if (!s) return -1;
  IeBuffer ies;
  ies.pos = 0;
  ie_append_short(ies, kIeVersion, kProtocolVersion);
  if (caller_number) ie_append_str(ies, kIeCallingNumber, caller_number);
  if (caller_name) ie_append_str(ies, kIeCallingName, caller_name);
  ie_append_int(ies, kIeFormat, static_cast<uint32_t>(format));
  ie_append_int(ies, kIeCapability, static_cast<uint32_t>(capability));
  if (language) ie_append_str(ies, kIeLanguage, language);
  s->capability = capability;
  schedule_ping(s);

  // [user[:secret]@]host[:port][/number[@context]]
  const std::string text = std::string(dial_string).substr(0, kMaxServerText);
  // "u:pw@pbx:4570/100@office" splits into user "u", secret "pw", host "pbx", port 4570, number
  // "100" and context "office".
  const size_t slash = text.find('/');
  std::string where = text.substr(0, slash);
  const std::string what = slash == std::string::npos ? "" : text.substr(slash + 1);
  std::string user, secret;
  // With "u:p@ss@pbx" the last '@' splits the string, so the credentials are "u:p@ss" and the host
  // is "pbx".
  const size_t at = where.rfind('@');  // a host has no '@'; a secret may
  if (at != std::string::npos) {
    const std::string credentials = where.substr(0, at);
    where = where.substr(at + 1);
    const size_t colon = credentials.find(':');
    user = credentials.substr(0, colon);
    if (colon != std::string::npos) secret = credentials.substr(colon + 1);
  }
  std::string host;
  int port = kDefaultPort;
  split_host_port(where, host, port);
  const size_t context_at = what.find('@');
  const std::string number = what.substr(0, context_at);
  const std::string context = context_at == std::string::npos ? "" : what.substr(context_at + 1);
  // The stored username and secret change only when the dial string carries credentials; otherwise
  // the earlier ones remain.
  if (at != std::string::npos) {
    copy_text(s->username, user.c_str());
    copy_text(s->secret, secret.c_str());
    ie_append_str(ies, kIeUsername, user.c_str());
  }
  // The called number is sent a second time as the DNID.
  if (!number.empty()) {
    ie_append_str(ies, kIeCalledNumber, number.c_str());
    ie_append_str(ies, kIeDnid, number.c_str());
  }
  if (!context.empty()) ie_append_str(ies, kIeCalledContext, context.c_str());

  sockaddr_in address{};
  if (!resolve(host, port, address)) return -1;
  s->peer_addr = address;
  const int result = send_iax(s, kIaxNew, ies);
  return wait ? -1 : result;
}

// The format argument is ignored; ACCEPT goes out with no elements.
int iax_accept_call(iax_session* s, int /*format*/) { return send_plain(s, kFrameIax, kIaxAccept, 0, nullptr, 0, -1); }
int iax_ringing(iax_session* s) { return send_control(s, kControlRinging); }
int iax_answer_call(iax_session* s) { return send_control(s, kControlAnswer); }
int iax_signal_busy(iax_session* s) { return send_control(s, kControlBusy); }

// A null or empty cause becomes "Unspecified". The frame is final, so the session is destroyed
// after it is sent.
int iax_reject_call(iax_session* s, const char* cause) {
  return send_cause(s, kIaxReject, cause && *cause ? cause : "Unspecified");
}

int iax_hangup_call(iax_session* s, const char* cause) {
  // The ping is unscheduled before the final HANGUP, which destroys the session once it has been
  // sent.
  if (s) unschedule_ping(s);
  return send_cause(s, kIaxHangup, cause && *cause ? cause : "Normal clearing");
}

// The digit itself travels as the subclass.
int iax_send_tone(iax_session* s, char digit) { return send_plain(s, kFrameDtmf, digit, 0, nullptr, 0, -1); }

int iax_send_voice(iax_session* s, int format, const uint8_t* data, size_t length, int samples) {
  return send_voice(s, format, data, length, samples);
}

int iax_send_comfort_noise(iax_session* s) {
  // Clearing voice_active makes calc_timestamp round the next voice frame to the grid again
  // instead of continuing the prediction.
  if (s) s->voice_active = 0;
  return send_plain(s, kFrameComfortNoise, 10, 0, nullptr, 0, -1);
}

int iax_send_text_frame(iax_session* s, const char* text) {
  if (!text) text = "";
  // The length counts the terminating NUL, so the far end receives a C string.
  return send_plain(s, kFrameText, 0, 0, reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1, -1);
}

int iax_hold_media(iax_session* s, bool music) {
  // Refuses when the session is already held. held itself is not set here; it is set when a QUELCH
  // arrives.
  if (!s || s->held) return -1;
  IeBuffer ies;
  ies.pos = 0;
  if (music) {
    ie_append_empty(ies, kIeMusicOnHold);
    s->musiconhold = 1;
  }
  return send_iax(s, kIaxQuelch, ies);
}

int iax_resume_media(iax_session* s) { return send_plain(s, kFrameIax, kIaxUnquelch, 0, nullptr, 0, -1); }

}  // namespace halvox::iax2
