// Timestamps, full and mini frames, reliable sending and retransmission.
#include <sys/socket.h>

#include <cstdlib>

#include "engine/base/diag.h"
#include "engine/iax2/session.h"

namespace halvox::iax2 {
namespace {

constexpr int kMinRetryMs = 10;
constexpr int kMaxRetryMs = 10000;
constexpr int kMaxTransferRetryMs = 1000;
constexpr int kTransferRetries = 100;
// Past these an unanswered TXCNT gives the transfer up: after the first
// transmission and three retransmissions, or when the retries run out.
constexpr int kTransferGiveUpRetries = 97;
constexpr uint32_t kTimestampNudgeMs = 3;
constexpr int64_t kGridToleranceMs = 240;

enum class Mode { plain, immediate, final, transfer };

// Whole milliseconds since base, never negative.
int64_t elapsed_ms(Micros base) {
  const int64_t ms = (now() - base) / 1000;
  return ms < 0 ? 0 : ms;
}

// The timestamp an outgoing frame carries (one above the computed value).
uint32_t calc_timestamp(iax_session* s, uint32_t given, int type, int samples) {
  if (!s->tx_base_set) {
    s->tx_base = now();
    s->tx_base_set = true;
  }
  // A caller-supplied timestamp is used as given (plus one), and lastsent is left unchanged.
  if (given) return given + 1;
  int64_t ms = elapsed_ms(s->tx_base);
  if (type == kFrameVoice) {
    // 160 samples make a 20 ms frame. The first voice frame at 47 ms rounds up to 60 and predicts
    // 80. A frame at 83 ms is within tolerance, so it gets 80; (83 − 80) / 10 is 0, so the base
    // does not move.
    const int64_t duration = samples / 8;
    if (s->voice_active && std::llabs(ms - int64_t{s->nextpred}) <= kGridToleranceMs) {
      if (s->nextpred == 0) s->nextpred = static_cast<uint32_t>(ms);
      // Drift the time base slowly towards the grid instead of jumping.
      s->tx_base += (ms - int64_t{s->nextpred}) / 10 * 1000;
      ms = s->nextpred;
    } else {
      if (duration > 0) ms = (ms + duration - 1) / duration * duration;
      s->nextpred = static_cast<uint32_t>(ms);
    }
    s->voice_active = 1;
    s->nextpred += static_cast<uint32_t>(duration);
  } else if (type == kFrameIax) {
    // IAX frames must move past lastsent, 3 ms beyond it if necessary, but they never update
    // lastsent. Other frames within 240 ms of lastsent are placed 3 ms after it: with lastsent
    // 1000, a frame at 1100 gets 1003.
    if (ms <= int64_t{s->lastsent}) ms = int64_t{s->lastsent} + kTimestampNudgeMs;
  } else if (std::llabs(ms - int64_t{s->lastsent}) <= kGridToleranceMs) {
    ms = int64_t{s->lastsent} + kTimestampNudgeMs;
  }
  if (type != kFrameIax) s->lastsent = static_cast<uint32_t>(ms);
  // The added one makes a frame sent at 0 ms carry 1, so a zero timestamp shows failure.
  return static_cast<uint32_t>(ms) + 1;
}

int retry_interval(const iax_session* s) {
  // A PONG echoing a timestamp far ahead of ours drives the ping time towards
  // INT_MIN; doubling it must not overflow.
  const int64_t interval = 2 * int64_t{s->pingtime};
  // The interval is twice the ping time, kept between 10 and 10000 ms; a 100 ms ping time gives
  // 200.
  if (interval < kMinRetryMs) return kMinRetryMs;
  if (interval > kMaxRetryMs) return kMaxRetryMs;
  return static_cast<int>(interval);
}

const sockaddr_in& destination(const ProtocolFrame& frame) {
  return frame.transfer ? frame.session->transfer_addr : frame.session->peer_addr;
}

int send_frame(iax_session* s, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length, int seqno,
               Mode mode, int samples = 0) {
  if (!s) {
    set_error("No private structure for packet?\n");
    return -1;
  }
  // lastsent is read before calc_timestamp changes it, so the mini-frame test compares against the
  // previous frame.
  const uint32_t lastsent = s->lastsent;
  const uint32_t t = calc_timestamp(s, ts, type, samples);
  if (t == 0) {
    set_error("timestamp is 0?\n");
    return -1;
  }
  UnencodedFrame unencoded;
  unencoded.frametype = type;
  unencoded.subclass = subclass;
  unencoded.ts = t;
  unencoded.data = data;
  unencoded.datalen = length;
  unencoded.samples = samples;
  FramePtr frame = frame_wrap(unencoded, FrameDirection::sent);
  frame->session = s;
  frame->callno = s->callno;

  // A mini frame is used only if the voice format is unchanged and the top 16 bits of the
  // timestamp match the previous one. lastsent 0x0001FFF0 followed by t 0x00020005 forces a full
  // frame. Mini frames are never retransmitted.
  if (type == kFrameVoice && subclass == s->voiceformat_out && (t & 0xFFFF0000u) == (lastsent & 0xFFFF0000u)) {
    frame->retries = -1;
    frame->encode_mini(MiniHeader{s->callno, static_cast<uint16_t>(t)});
    return transmit_datagram(s, frame->datagram(), frame->datagram_length, s->peer_addr);
  }

  frame->transfer = mode == Mode::transfer;
  frame->final = mode == Mode::final;
  // An explicit seqno is used as given; otherwise the next outgoing number is consumed.
  frame->oseqno = seqno >= 0 ? seqno : s->oseqno++;
  frame->iseqno = frame->transfer ? 0 : s->iseqno;
  // Each full frame acknowledges everything received so far.
  s->aseqno = s->iseqno;
  frame->dcallno = frame->transfer ? static_cast<uint16_t>(s->transfer_callno) : s->peercallno;
  FullHeader header;
  header.source_call = frame->callno;
  header.dest_call = frame->dcallno;
  header.timestamp = t;
  header.oseqno = static_cast<uint8_t>(frame->oseqno);
  header.iseqno = static_cast<uint8_t>(frame->iseqno);
  header.type = static_cast<uint8_t>(type);
  header.subclass = compress_subclass(subclass);
  frame->encode_full(header);

  frame->retries = layer().default_retries;
  frame->retry_interval_ms = retry_interval(s);
  const bool iax = type == kFrameIax;
  // ACKs are never retransmitted; TXCNT gets 100 tries.
  if (iax && subclass == kIaxAck) frame->retries = -1;
  if (iax && subclass == kIaxTxCnt) frame->retries = kTransferRetries;
  const bool regreq = iax && subclass == kIaxRegReq;
  if (regreq) diag::debug_log(layer().first_registration ? "REGREQ 5 retries" : "REGREQ 0 retries");
  if (type == kFrameVoice) {
    s->voiceformat_out = subclass;
    layer().voice_ack_pending = true;
  }

  const sockaddr_in& to = destination(*frame);
  // Immediate frames and REGREQ go straight out without being scheduled.
  if (mode == Mode::immediate || regreq) return transmit_datagram(s, frame->datagram(), frame->datagram_length, to);

  // The scheduler owns the frame after the move, so the raw pointer is used for the first
  // transmission.
  ProtocolFrame* sent = frame.get();
  const int interval = frame->retry_interval_ms;
  schedule_frame(interval, std::move(frame));
  const int result = transmit_datagram(s, sent->datagram(), sent->datagram_length, to);
  // Destroying the session marks the scheduled copy acknowledged, so a final
  // frame goes out exactly once.
  if (mode == Mode::final && result >= 0) iax_destroy(s);
  return result;
}

iax_session* find_by_callno(int callno) {
  for (iax_session* s = layer().sessions; s; s = s->next) {
    if (s->callno == callno) return s;
  }
  return nullptr;
}

}  // namespace

uint32_t elapsed_tx_ms(iax_session* session) {
  // A session with no send base starts one here, so the first call returns 0.
  if (!session->tx_base_set) {
    session->tx_base = now();
    session->tx_base_set = true;
  }
  return static_cast<uint32_t>(elapsed_ms(session->tx_base));
}

int transmit_datagram(iax_session* /*session*/, const uint8_t* datagram, size_t length, const sockaddr_in& to) {
  IaxLayer& l = layer();
  // An installed send hook takes precedence over the socket. MSG_NOSIGNAL keeps a failed send from
  // raising SIGPIPE.
  if (l.send) return l.send(datagram, length, to);
  if (l.socket < 0) return -1;
  const ssize_t sent =
      ::sendto(l.socket, datagram, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int send_plain(iax_session* s, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length, int seqno) {
  return send_frame(s, type, subclass, ts, data, length, seqno, Mode::plain);
}

int send_immediate(iax_session* s, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
                   int seqno) {
  return send_frame(s, type, subclass, ts, data, length, seqno, Mode::immediate);
}

int send_final(iax_session* s, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length, int seqno) {
  return send_frame(s, type, subclass, ts, data, length, seqno, Mode::final);
}

int send_transfer(iax_session* s, int type, int subclass, uint32_t ts, const uint8_t* data, size_t length,
                  int seqno) {
  return send_frame(s, type, subclass, ts, data, length, seqno, Mode::transfer);
}

int send_voice(iax_session* s, int format, const uint8_t* data, size_t length, int samples) {
  // Voice on a held session is dropped and reported as 0 bytes sent.
  if (s && s->held) return 0;
  return send_frame(s, kFrameVoice, format, 0, data, length, -1, Mode::plain, samples);
}

void stop_retransmissions(iax_session* session) {
  for (auto& [due, entry] : layer().schedule) {
    // Frames are only marked; retransmit discards them when they come due.
    if (entry.frame && entry.frame->session == session) entry.frame->retries = -1;
  }
}

EventPtr retransmit(FramePtr frame, bool& stop_pass) {
  if (frame->retries < 0 || !frame->session) return nullptr;
  iax_session* s = frame->session;
  // A transfer frame gives up at 97 retries left (three retransmissions after 100) or at 0. It
  // abandons the transfer and ends the current pass.
  if (frame->transfer && (frame->retries == kTransferGiveUpRetries || frame->retries == 0)) {
    if (iax_session* owner = find_by_callno(frame->callno)) abandon_transfer(owner);
    stop_pass = true;
    return nullptr;
  }
  if (frame->retries == 0) {
    // When retries run out, a final frame destroys its session; any other frame produces a timeout
    // event with a single NUL of data.
    if (frame->final) {
      iax_destroy(s);
      return nullptr;
    }
    auto event = std::make_unique<SessionEvent>();
    event->etype = kEventTimeout;
    event->session = s;
    event->data.assign(1, 0);
    return event;
  }
  --frame->retries;
  const int cap = frame->transfer ? kMaxTransferRetryMs : kMaxRetryMs;
  // Each retry multiplies the interval by eight: 200 becomes 1600, then is capped at 10000 ms, or
  // 1000 ms for transfer frames.
  frame->retry_interval_ms = frame->retry_interval_ms * 8 > cap ? cap : frame->retry_interval_ms * 8;
  frame->datagram()[2] |= 0x80;  // the retransmission flag
  transmit_datagram(s, frame->datagram(), frame->datagram_length, destination(*frame));
  const int interval = frame->retry_interval_ms;
  schedule_frame(interval, std::move(frame));
  return nullptr;
}

}  // namespace halvox::iax2
