// The receive path: matching datagrams to sessions, sequencing, delivery
// through the jitter buffer, post-processing and the event pump.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "engine/base/diag.h"
#include "engine/iax2/session.h"

namespace halvox::iax2 {
namespace {

// Size of one read; the static receive buffer in iax_next_event is one byte larger.
constexpr size_t kMaxDatagram = 65536;
// Length in ms passed to the jitter buffer when it has to make up a missing voice frame.
constexpr int kInterpolationMs = 20;
// A timestamp more than 50000 ms away from last_ts, in the same 65536 ms block, is taken to have
// crossed into the neighbouring block.
constexpr int64_t kWrapWindow = 50000;
// Hangup and reject are queued this many ms before last_ts, so they leave the jitter buffer ahead
// of media stamped near last_ts.
constexpr uint32_t kHangupLeadMs = 100;

// Matches only IAX control frames; another frame type whose subclass has the same number never
// matches.
bool is_iax(const FullHeader& h, int subclass, std::initializer_list<int> commands) {
  if (h.type != kFrameIax) return false;
  for (int command : commands) {
    if (subclass == command) return true;
  }
  return false;
}

// The serial check stops a ping for a destroyed session from reaching a later session that got the
// same address. Each run re-arms itself, so one chain per session runs every ping_interval_s
// seconds until unscheduled or the session is gone.
void ping_callback(iax_session* session, uint64_t serial) {
  if (!iax_session_valid(session) || session->serial != serial) return;
  send_plain(session, kFrameIax, kIaxPing, 0, nullptr, 0, -1);
  schedule_callback(layer().ping_interval_s * 1000, ping_callback, session);
}

// The first pass matches our own call number (dcallno), the second the peer's (callno), both at
// the peer or transfer address. A new session is made only when allow_new is set and dcallno is 0,
// i.e. for a peer that names no call of ours.
iax_session* find_session(const sockaddr_in& from, uint16_t callno, uint16_t dcallno, bool allow_new) {
  IaxLayer& l = layer();
  for (iax_session* s = l.sessions; s; s = s->next) {
    if (s->transferring && same_address(from, s->transfer_addr) && dcallno == s->callno) return s;
    if (same_address(from, s->peer_addr) && dcallno == s->callno && dcallno != 0) {
      // A peer answering from a call number of its own choosing teaches it.
      if (s->peercallno == 0) s->peercallno = callno;
      return s;
    }
  }
  for (iax_session* s = l.sessions; s; s = s->next) {
    if (s->transferring && same_address(from, s->transfer_addr) && callno == s->peercallno) return s;
    if (same_address(from, s->peer_addr) && callno == s->peercallno) return s;
  }
  // A frame naming one of our call numbers that matched nothing is dropped rather than taken as a
  // new call.
  if (!allow_new || dcallno != 0) return nullptr;
  iax_session* s = iax_session_new();
  if (!s) return nullptr;
  s->peer_addr = from;
  s->peercallno = callno;
  // Every session made here starts its ping chain at once.
  schedule_ping(s);
  return s;
}

// The far end of a transfer may first reach us from an address we have not
// seen; its TXCNT names the transfer it belongs to.
iax_session* find_transfer_session(const FullHeader& h, uint8_t* payload, size_t length, const sockaddr_in& from) {
  // Parsing works on a copy with a zero byte appended past the payload; the length passed to
  // parse_ies still excludes it.
  std::vector<uint8_t> copy(payload, payload + length);
  copy.push_back(0);
  IeSet ies;
  // A TXCNT with unparsable IEs or no transfer id matches no session.
  if (parse_ies(ies, copy.data(), static_cast<int>(length)) != 0 || !ies.transferid) return nullptr;
  for (iax_session* s = layer().sessions; s; s = s->next) {
    // The transfer id, our call number and the call number given to the far end must all agree.
    if (s->transferring && s->transferid == ies.transferid && s->callno == h.dest_call &&
        s->transfer_callno == h.source_call) {
      // Recording the new address lets find_session's transfer branch match the far end's later
      // frames.
      s->transfer_addr = from;
      return s;
    }
  }
  return nullptr;
}

// Example: rseqno 250, oseqno 5, iseqno 2 walks 250..255, 0, 1, 2 and reaches iseqno first, so
// span is 8 and frames 250 through 1 are acked. With iseqno 10 the walk meets oseqno first and
// nothing is acked. If iseqno equals rseqno, span is 0 and nothing changes.
void implicit_ack(iax_session* s, uint8_t iseqno) {
  // Acknowledges everything from rseqno up to, not including, iseqno when
  // iseqno lies in the window rseqno..oseqno.
  for (uint8_t x = s->rseqno;; ++x) {
    if (x == iseqno) break;
    if (x == s->oseqno) return;
  }
  const uint8_t span = static_cast<uint8_t>(iseqno - s->rseqno);
  for (auto& [due, entry] : layer().schedule) {
    if (!entry.frame || entry.frame->session != s || entry.frame->oseqno < 0) continue;
    // Transfer frames take numbers of this leg but go to the far end. The
    // peer never saw them; taking its word for a TXCNT would end its retries
    // and with them the give-up that resumes the held media.
    if (entry.frame->transfer) continue;
    // Distance is taken modulo 256 from rseqno, so wrapped numbers compare correctly; retries -1
    // ends the frame's retransmission.
    if (static_cast<uint8_t>(entry.frame->oseqno - s->rseqno) < span) entry.frame->retries = -1;
  }
  s->rseqno = iseqno;
}

// False when the frame must be dropped.
bool check_sequence(iax_session* s, const FullHeader& h, int subclass) {
  // These frames are accepted in order without consuming an inbound sequence number.
  const bool keeps_iseqno = is_iax(h, subclass, {kIaxAck, kIaxInval, kIaxTxCnt, kIaxTxAcc, kIaxVnak});
  // Transfer commands are also accepted while iseqno is still 0, as on a leg that has exchanged
  // nothing yet.
  if (h.oseqno == s->iseqno ||
      (s->iseqno == 0 && is_iax(h, subclass, {kIaxTxReady, kIaxTxRel, kIaxTxCnt, kIaxTxAcc}))) {
    if (!keeps_iseqno) ++s->iseqno;
    return true;
  }
  // These control frames are never dropped for being out of order.
  if (is_iax(h, subclass, {kIaxAck, kIaxInval, kIaxTxReady, kIaxTxRel, kIaxTxCnt, kIaxTxAcc, kIaxVnak})) return true;
  if (s->iseqno > h.oseqno) {
    // An old duplicate: tell the peer again what we have.
    if (!is_iax(h, subclass, {kIaxAck, kIaxInval})) {
      // The ACK echoes the duplicate's timestamp and its iseqno.
      send_immediate(s, kFrameIax, kIaxAck, h.timestamp, nullptr, 0, h.iseqno);
    }
  } else {
    // A gap ahead: the VNAK carries the number we expect next, so the peer can resend from there.
    send_immediate(s, kFrameIax, kIaxVnak, 0, nullptr, 0, s->iseqno);
  }
  return false;
}

// Events listed here go straight to the caller, bypassing the jitter buffer.
bool delivered_at_once(int etype) {
  switch (etype) {
    case kEventDtmf:
    case kEventPing:
    case kEventPong:
    case kEventLagReply:
    case kEventDialplanReply:
    case kEventMediaHeld:
    case kEventMediaResumed:
    case kEventTransferRejected:
    case kEventTransferReady:
      return true;
    default:
      return false;
  }
}

// Hands an event out at once or queues it in the session's jitter buffer.
EventPtr deliver(EventPtr event) {
  iax_session* s = event->session;
  if (delivered_at_once(event->etype)) return event;
  if (event->etype == kEventHangup || event->etype == kEventReject) {
    // Early in a call the lead would wrap below zero and hold the event for
    // ever; zero is early enough.
    event->ts = s->last_ts > kHangupLeadMs ? s->last_ts - kHangupLeadMs : 0;
  }
  // Unwrap a 16-bit timestamp that crossed a 65536 ms boundary.
  uint32_t ts = event->ts;
  // Only a timestamp in last_ts's 65536 ms block is adjusted, which is what handle_mini builds.
  // Example: last_ts 0x1FFF0, mini stamp 0x0010 gives 0x10010; diff is -65504, below -50000, so ts
  // becomes 0x20010.
  if ((ts & 0xFFFF0000u) == (s->last_ts & 0xFFFF0000u)) {
    const int64_t diff = int64_t{ts} - int64_t{s->last_ts};
    if (diff < -kWrapWindow) {
      ts += 0x10000;
    } else if (diff > kWrapWindow) {
      ts -= 0x10000;
    }
  }
  event->ts = ts;
  // last_ts only ever grows.
  if (ts > s->last_ts) s->last_ts = ts;

  JbKind kind = JbKind::control;
  long duration = 0;
  if (event->etype == kEventVoice) {
    kind = JbKind::voice;
    // Duration in ms is the sample count divided by 8, i.e. 8000 samples a second.
    duration = sample_count(event->subclass, event->data.data(), static_cast<size_t>(event->datalen)) / 8;
  } else if (event->etype == kEventComfortNoise) {
    kind = JbKind::silence;
  }
  // The jitter buffer now owns the raw pointer; it is freed here only when the buffer refuses it,
  // otherwise by run_jitter_buffers or iax_destroy.
  SessionEvent* raw = event.release();
  if (s->jb.put(raw, kind, duration, raw->ts, elapsed_rx_ms(s)) == kJbDrop) delete raw;
  return nullptr;
}

// Fills the IEs of a PONG from this side's jitter-buffer statistics.
void append_receiver_report(IeBuffer& ies, iax_session* s) {
  int rtt = 0;
  NetStats local, remote;
  iax_get_netstats(s, rtt, local, remote);
  ie_append_int(ies, kIeRrJitter, static_cast<uint32_t>(local.jitter));
  // Loss packs the percentage into the top 8 bits and the count into the low 24: 3 % and 10 lost
  // give 0x0300000A.
  ie_append_int(ies, kIeRrLoss,
                (static_cast<uint32_t>(local.losspct & 0xFF) << 24) | (static_cast<uint32_t>(local.losscnt) & 0xFFFFFF));
  ie_append_int(ies, kIeRrPackets, static_cast<uint32_t>(local.packets));
  ie_append_short(ies, kIeRrDelay, static_cast<uint16_t>(local.delay));
  ie_append_int(ies, kIeRrDropped, static_cast<uint32_t>(local.dropped));
  ie_append_int(ies, kIeRrOutOfOrder, static_cast<uint32_t>(local.ooo));
}

// LAGRQ and PING are answered here and consumed; hangup and reject destroy the session but still
// reach the caller.
EventPtr post_process(EventPtr event) {
  iax_session* s = event->session;
  // Events whose session was destroyed after they were queued are dropped.
  if (!iax_session_valid(s)) return nullptr;
  switch (event->etype) {
    case kEventHangup:
    case kEventReject:
      iax_destroy(s);  // the event still goes up; its session pointer is stale
      return event;
    case kEventLagRequest:
      // The lag reply echoes the request's timestamp.
      send_plain(s, kFrameIax, kIaxLagRp, event->ts, nullptr, 0, -1);
      return nullptr;
    case kEventPing: {
      IeBuffer ies;
      ies.pos = 0;
      append_receiver_report(ies, s);
      send_plain(s, kFrameIax, kIaxPong, event->ts, ies.buf, static_cast<size_t>(ies.pos), -1);
      return nullptr;
    }
    default:
      return event;
  }
}

EventPtr handle_full(uint8_t* datagram, size_t length, const sockaddr_in& from) {
  if (length < kFullHeaderSize) {
    set_error("Short header received from\n");
    return nullptr;
  }
  FullHeader h;
  decode_full_header(datagram, length, h);
  const int subclass = decompress_subclass(h.subclass);
  uint8_t* payload = datagram + kFullHeaderSize;
  const size_t payload_length = length - kFullHeaderSize;
  iax_session* s = find_session(from, h.source_call, h.dest_call, true);
  // A TXCNT from an unknown address may belong to a transfer in progress.
  if (!s && is_iax(h, subclass, {kIaxTxCnt})) s = find_transfer_session(h, payload, payload_length, from);
  if (!s) return nullptr;

  // ACK, PONG and LAGRP carry timestamps echoed from our side, so they do not advance last_ts.
  if (h.timestamp > s->last_ts && h.type == kFrameIax && !is_iax(h, subclass, {kIaxAck, kIaxPong, kIaxLagRp})) {
    s->last_ts = h.timestamp;
  }
  // Only frames from the peer's own address acknowledge our outbound frames.
  if (same_address(from, s->peer_addr) && !is_iax(h, subclass, {kIaxInval})) implicit_ack(s, h.iseqno);
  if (!check_sequence(s, h, subclass)) return nullptr;

  // handle_full_frame may destroy the session and a new one may reuse its memory; the saved serial
  // keeps the ACK from going to that new one.
  const uint64_t serial = s->serial;
  EventPtr event = handle_full_frame(s, h, subclass, payload, payload_length, from);
  // An ACK goes out only while received frames remain unacknowledged.
  if (iax_session_valid(s) && s->serial == serial && s->aseqno != s->iseqno) {
    send_immediate(s, kFrameIax, kIaxAck, h.timestamp, nullptr, 0, h.iseqno);
  }
  if (!event) return nullptr;
  return deliver(std::move(event));
}

// Mini frames carry only a source call number and a 16-bit timestamp; they never create a session
// and are dropped until the inbound voice format is known.
EventPtr handle_mini(uint8_t* datagram, size_t length, const sockaddr_in& from) {
  if (length < kMiniHeaderSize) {
    set_error("Short header received from \n");
    return nullptr;
  }
  MiniHeader h;
  decode_mini_header(datagram, length, h);
  iax_session* s = find_session(from, h.source_call, 0, false);
  if (!s || s->voiceformat_in <= 0) return nullptr;
  auto event = std::make_unique<SessionEvent>();
  event->etype = kEventVoice;
  event->subclass = s->voiceformat_in;
  event->session = s;
  // The upper half is borrowed from last_ts; deliver then moves it to the next or previous block
  // if it crossed one.
  event->ts = (s->last_ts & 0xFFFF0000u) | h.timestamp;
  event->datalen = static_cast<int>(length - kMiniHeaderSize);
  event->data.assign(datagram + kMiniHeaderSize, datagram + length);
  // The trailing zero byte is not counted in datalen.
  event->data.push_back(0);
  return deliver(std::move(event));
}

EventPtr handle_datagram(uint8_t* datagram, size_t length, const sockaddr_in& from) {
  // A set top bit on the first byte marks a full frame; anything else, short datagrams included,
  // goes to handle_mini, which rejects too-short ones.
  if (length >= 2 && (datagram[0] & 0x80)) return handle_full(datagram, length, from);
  return handle_mini(datagram, length, from);
}

// Reads one datagram; 0 when none is waiting.
int read_datagram(uint8_t* buffer, sockaddr_in& from) {
  IaxLayer& l = layer();
  // An installed receive function replaces the socket entirely.
  if (l.receive) return l.receive(buffer, kMaxDatagram, from);
  if (l.socket < 0) return 0;
  socklen_t from_length = sizeof from;
  const ssize_t got =
      ::recvfrom(l.socket, buffer, kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (got < 0) {
    // The socket is non-blocking, so "no data" and interrupted reads return 0 without an error.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) set_error("Read error on network socket");
    return 0;
  }
  return static_cast<int>(got);
}

// Runs due entries in due order and returns the first event that survives post_process, leaving
// later due entries for the next call. Each node is extracted before it runs, so callbacks and
// retransmit may change the schedule freely.
EventPtr run_scheduler() {
  IaxLayer& l = layer();
  const Micros current = now();
  bool stop_pass = false;
  while (!stop_pass && !l.schedule.empty() && l.schedule.begin()->first <= current) {
    auto node = l.schedule.extract(l.schedule.begin());
    ScheduledEntry& entry = node.mapped();
    EventPtr event;
    if (entry.event) {
      event = std::move(entry.event);
    } else if (entry.frame) {
      // retransmit sets stop_pass to end this pass early.
      event = retransmit(std::move(entry.frame), stop_pass);
    } else if (entry.callback) {
      entry.callback(entry.callback_session, entry.callback_serial);
    }
    if (event && (event = post_process(std::move(event)))) return event;
  }
  return nullptr;
}

// Yields at most one event per call, visiting sessions in list order.
EventPtr run_jitter_buffers() {
  for (iax_session* s = layer().sessions; s; s = s->next) {
    const long current = static_cast<long>(elapsed_rx_ms(s));
    // Nothing is due yet for this session.
    if (s->jb.next() >= current) continue;
    JitterFrame frame;
    switch (s->jb.get(frame, current, kInterpolationMs)) {
      case kJbOk:
        if (EventPtr event = post_process(EventPtr(static_cast<SessionEvent*>(frame.data)))) return event;
        return nullptr;  // the session may be gone; start over next time
      case kJbInterpolate: {
        // No payload: the audio layer conceals the missing frame.
        auto event = std::make_unique<SessionEvent>();
        event->etype = kEventVoice;
        event->subclass = s->voiceformat_in;
        event->session = s;
        event->ts = static_cast<uint32_t>(current);
        // Interpolated voice carries a single zero byte and no audio.
        event->data.assign(1, 0);
        return post_process(std::move(event));
      }
      case kJbDrop:
        delete static_cast<SessionEvent*>(frame.data);
        break;
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

// The receive clock starts on the first call for a session; ms before that base read as 0.
uint32_t elapsed_rx_ms(iax_session* session) {
  if (!session->rx_base_set) {
    session->rx_base = now();
    session->rx_base_set = true;
  }
  const int64_t ms = (now() - session->rx_base) / 1000;
  return static_cast<uint32_t>(ms < 0 ? 0 : ms);
}

void schedule_ping(iax_session* session) { schedule_callback(kFirstPingMs, ping_callback, session); }

void unschedule_ping(iax_session* session) { unschedule_callbacks(session, ping_callback); }

// Order: due scheduler entries, then jitter buffers, then one datagram. With blocking set and our
// own socket, poll waits for input or the next scheduled entry, and with an empty schedule it
// waits indefinitely (-1).
EventPtr iax_next_event(bool blocking) {
  if (EventPtr event = run_scheduler()) return event;
  if (EventPtr event = run_jitter_buffers()) return event;

  IaxLayer& l = layer();
  if (blocking && l.socket >= 0 && !l.receive) {
    pollfd fd{l.socket, POLLIN, 0};
    ::poll(&fd, 1, iax_time_to_next_event());
  }
  // Static, so calls must not overlap.
  static uint8_t buffer[kMaxDatagram + 1];
  sockaddr_in from{};
  const int length = read_datagram(buffer, from);
  if (length <= 0) return nullptr;
  EventPtr event = handle_datagram(buffer, static_cast<size_t>(length), from);
  return event ? post_process(std::move(event)) : nullptr;
}

}  // namespace halvox::iax2
