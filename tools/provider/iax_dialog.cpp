// Server-side IAX2 sessions: call numbers, timestamps, sequence numbers,
// acknowledgement and the retransmission of our reliable frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/iax2/frame.h"
#include "tools/provider/iax_core.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

constexpr int kDefaultRetries = 8;
constexpr int kMinRetryMs = 40;
constexpr int kMaxRetryMs = 2000;
// A voice frame this close to where the grid expects it stays on the grid,
// so the client's jitter buffer sees a steady 20 ms stream.
constexpr int64_t kVoiceGridToleranceMs = 240;

bool is_command(const Received& r, std::initializer_list<int> commands) {
  if (r.header.type != kFrameIax) return false;
  return std::find(commands.begin(), commands.end(), r.subclass) != commands.end();
}

}  // namespace

Dialog* Core::dialog(uint16_t callno) {
  const auto found = dialogs_.find(callno);
  return found == dialogs_.end() ? nullptr : found->second.get();
}

uint64_t Core::peer_key(const sockaddr_in& peer, uint16_t peer_callno) const {
  return uint64_t{peer.sin_addr.s_addr} << 32 | uint64_t{peer.sin_port} << 16 | peer_callno;
}

uint16_t Core::allocate_callno() {
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    const uint16_t callno = next_callno_;
    next_callno_ = next_callno_ >= 0x7FFF ? 1 : static_cast<uint16_t>(next_callno_ + 1);
    if (!dialogs_.contains(callno)) return callno;
  }
  return 0;
}

Dialog* Core::create_dialog(DialogRole role, const sockaddr_in& peer, uint16_t peer_callno, uint32_t first_ts) {
  if (dialogs_.size() >= kMaxDialogs) return nullptr;
  const uint16_t callno = allocate_callno();
  if (callno == 0) return nullptr;
  auto d = std::make_unique<Dialog>();
  d->callno = callno;
  d->role = role;
  d->peer = peer;
  d->serial = next_serial_++;
  d->tx_base = now();
  d->last_heard = now();
  d->first_ts = first_ts;
  Dialog* raw = d.get();
  dialogs_.emplace(callno, std::move(d));
  learn_peer_callno(*raw, peer_callno);
  dialog_count = static_cast<int>(dialogs_.size());
  return raw;
}

void Core::learn_peer_callno(Dialog& d, uint16_t peer_callno) {
  if (d.peer_callno != 0 || peer_callno == 0) return;
  d.peer_callno = peer_callno;
  by_peer_[peer_key(d.peer, peer_callno)] = d.callno;
}

void Core::end_dialog(Dialog& d) {
  if (d.ended) return;
  d.ended = true;
  d.ended_at = now();
}

void Core::transmit(const uint8_t* datagram, size_t length, const sockaddr_in& to) {
  ++datagrams_sent;
  if (send_) send_(datagram, length, to);
}

uint32_t Core::timestamp(Dialog& d, int type, int samples) {
  // Plus one: a frame at the very start of a dialog must not carry 0.
  const int64_t ms = (now() - d.tx_base) / 1000 + 1;
  if (type == kFrameVoice) {
    const int64_t duration = samples > 0 ? samples / 8 : kFrameMs;
    int64_t ts = ms;
    if (d.voice_last != 0 && std::llabs(ms - int64_t{d.voice_next}) <= kVoiceGridToleranceMs) ts = d.voice_next;
    if (ts <= int64_t{d.voice_last}) ts = int64_t{d.voice_last} + 1;
    d.voice_last = static_cast<uint32_t>(ts);
    d.voice_next = static_cast<uint32_t>(ts + duration);
    return d.voice_last;
  }
  d.last_ts = static_cast<uint32_t>(std::max<int64_t>(ms, int64_t{d.last_ts} + 1));
  return d.last_ts;
}

void Core::send_full(Dialog& d, int type, int subclass, const uint8_t* payload, size_t length, bool reliable,
                     uint32_t ts, int retries) {
  const bool ack = type == kFrameIax && subclass == kIaxAck;
  FullHeader h;
  h.source_call = d.callno;
  h.dest_call = d.peer_callno;
  h.timestamp = ts ? ts : timestamp(d, type, 0);
  // ACK and VNAK take no number of their own.
  h.oseqno = reliable ? d.oseqno++ : d.oseqno;
  h.iseqno = d.iseqno;
  h.type = static_cast<uint8_t>(type);
  h.subclass = compress_subclass(subclass);
  d.aseqno = d.iseqno;
  std::vector<uint8_t> datagram(kFullHeaderSize + length);
  encode_full_header(h, datagram.data());
  if (length) std::memcpy(datagram.data() + kFullHeaderSize, payload, length);
  transmit(datagram.data(), datagram.size(), d.peer);
  if (!reliable || ack) return;

  if (d.unacked.size() >= kMaxUnacked) {
    // A peer this far behind is not listening; stop holding frames for it.
    d.unacked.clear();
    const uint16_t callno = d.callno;
    const uint64_t serial = d.serial;
    schedule(0, [this, callno, serial] {
      Dialog* gone = dialog(callno);
      if (gone && gone->serial == serial) on_leg_gone(*gone, "Peer not responding");
    });
    return;
  }
  PendingFrame frame;
  frame.id = next_frame_id_++;
  frame.datagram = std::move(datagram);
  frame.oseqno = h.oseqno;
  frame.ts = h.timestamp;
  frame.retries_left = retries >= 0 ? retries : kDefaultRetries;
  frame.interval_ms = std::clamp(2 * d.rtt_ms, kMinRetryMs, kMaxRetryMs);
  frame.sent_at = now();
  const uint16_t callno = d.callno;
  const uint64_t serial = d.serial;
  const uint64_t id = frame.id;
  schedule(frame.interval_ms, [this, callno, serial, id] { retransmit(callno, serial, id); });
  d.unacked.push_back(std::move(frame));
}

void Core::send_iax(Dialog& d, int command, const IeBuffer& ies, int retries) {
  send_full(d, kFrameIax, command, ies.buf, static_cast<size_t>(ies.pos), true, 0, retries);
}

void Core::send_iax(Dialog& d, int command) { send_full(d, kFrameIax, command, nullptr, 0, true); }

void Core::send_final(Dialog& d, int command, const char* cause) {
  IeBuffer ies;
  ie_append_str(ies, kIeCause, cause);
  send_iax(d, command, ies);
  end_dialog(d);
}

void Core::send_ack(Dialog& d, uint32_t ts) { send_full(d, kFrameIax, kIaxAck, nullptr, 0, false, ts); }

void Core::send_voice(Dialog& d, int format, const uint8_t* payload, size_t length, int samples) {
  if (d.quelched || d.ended) return;
  const uint32_t previous = d.voice_last;
  const uint32_t ts = timestamp(d, kFrameVoice, samples);
  // The client rebuilds a mini frame's timestamp from the upper half of the
  // last one it saw, so crossing a 65536 ms boundary needs a full frame.
  if (format == d.voice_format_out && previous != 0 && (ts >> 16) == (previous >> 16)) {
    std::vector<uint8_t> datagram(kMiniHeaderSize + length);
    encode_mini_header(MiniHeader{d.callno, static_cast<uint16_t>(ts)}, datagram.data());
    if (length) std::memcpy(datagram.data() + kMiniHeaderSize, payload, length);
    transmit(datagram.data(), datagram.size(), d.peer);
    return;
  }
  d.voice_format_out = format;
  send_full(d, kFrameVoice, format, payload, length, true, ts);
}

void Core::acknowledged(Dialog& d, const PendingFrame& frame) {
  if (frame.retransmitted) return;  // which copy was answered is unknown
  const int sample = static_cast<int>((now() - frame.sent_at) / 1000);
  d.rtt_ms = std::max(1, (3 * d.rtt_ms + sample) / 4);
}

void Core::implicit_ack(Dialog& d, uint8_t iseqno) {
  // The peer expects `iseqno` next: everything before it, back to the oldest
  // frame still unacknowledged, has arrived.
  const uint8_t window = static_cast<uint8_t>(d.oseqno - d.rseqno);
  const uint8_t span = static_cast<uint8_t>(iseqno - d.rseqno);
  if (span == 0 || span > window) return;
  std::erase_if(d.unacked, [&](const PendingFrame& frame) {
    if (static_cast<uint8_t>(frame.oseqno - d.rseqno) >= span) return false;
    acknowledged(d, frame);
    return true;
  });
  d.rseqno = iseqno;
}

bool Core::accept_sequence(Dialog& d, const Received& r) {
  // These travel outside the numbered stream.
  if (is_command(r, {kIaxAck, kIaxInval, kIaxVnak, kIaxTxCnt, kIaxTxAcc})) return true;
  const int8_t ahead = static_cast<int8_t>(r.header.oseqno - d.iseqno);
  if (ahead == 0) {
    ++d.iseqno;
    return true;
  }
  if (ahead < 0) {
    // Seen before: our acknowledgement went missing, so send it again.
    send_ack(d, r.header.timestamp);
    return false;
  }
  // A client spends sequence numbers on the TXCNT and TXACC it sends straight
  // to the far end during a transfer; those never come here and the gap they
  // leave never fills. A HANGUP or REJECT is never sent twice, so waiting for
  // the frames before it would lose it.
  if (d.gap_tolerant || is_command(r, {kIaxHangup, kIaxReject, kIaxTxReady})) {
    d.iseqno = static_cast<uint8_t>(r.header.oseqno + 1);
    return true;
  }
  send_full(d, kFrameIax, kIaxVnak, nullptr, 0, false);
  return false;
}

void Core::resend_from(Dialog& d, uint8_t seqno) {
  const uint8_t window = static_cast<uint8_t>(d.oseqno - seqno);
  for (PendingFrame& frame : d.unacked) {
    if (static_cast<uint8_t>(frame.oseqno - seqno) >= window) continue;
    frame.retransmitted = true;
    frame.datagram[2] |= 0x80;
    transmit(frame.datagram.data(), frame.datagram.size(), d.peer);
  }
}

void Core::retransmit(uint16_t callno, uint64_t serial, uint64_t frame_id) {
  Dialog* d = dialog(callno);
  if (!d || d->serial != serial) return;
  const auto found = std::find_if(d->unacked.begin(), d->unacked.end(),
                                  [&](const PendingFrame& frame) { return frame.id == frame_id; });
  if (found == d->unacked.end()) return;  // acknowledged meanwhile
  if (found->retries_left <= 0) {
    d->unacked.erase(found);
    if (!d->ended) on_leg_gone(*d, "Peer timed out");
    return;
  }
  --found->retries_left;
  found->retransmitted = true;
  found->datagram[2] |= 0x80;
  transmit(found->datagram.data(), found->datagram.size(), d->peer);
  found->interval_ms = std::min(found->interval_ms * 2, kMaxRetryMs);
  schedule(found->interval_ms, [this, callno, serial, frame_id] { retransmit(callno, serial, frame_id); });
}

}  // namespace halvox::provider::iax
