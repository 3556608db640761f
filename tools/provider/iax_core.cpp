// The IAX2 server's receive path: which dialog a datagram belongs to, what
// each frame means, the timers, and the upkeep that bounds the server's state.
#include "tools/provider/iax_core.h"


#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/provider/iax_announcement.h"

namespace halvox::provider::iax {
namespace {

using namespace iax2;

constexpr int kHousekeepingMs = 1000;
// Clients ping their calls every few seconds; a call that is this quiet has
// lost its client. A registration or a POKE is a single exchange.
constexpr Micros kCallIdleLimit = 60'000'000;
constexpr Micros kExchangeIdleLimit = 30'000'000;
// An ended dialog still answers retransmissions of the peer's last frames.
constexpr Micros kEndedLinger = 30'000'000;
constexpr int kTimersPerPass = 10000;
constexpr int kUnsupport = 33;  // the reply to a command we do not know

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Frames outside the numbered stream, and requests whose answer carries the
// acknowledgement.
bool answered_by_reply(const Received& r) {
  if (r.header.type != kFrameIax) return false;
  switch (r.subclass) {
    case kIaxAck:
    case kIaxVnak:
    case kIaxInval:
    case kIaxTxCnt:
    case kIaxTxAcc:
    case kIaxNew:
    case kIaxAuthRep:
    case kIaxRegReq:
    case kIaxPing:
    case kIaxPoke:
    case kIaxLagRq:
      return true;
    default:
      return false;
  }
}

bool opens_dialog(int command) {
  return command == kIaxNew || command == kIaxRegReq || command == kIaxPoke;
}

}  // namespace

Call::~Call() = default;

void apparent_address(const sockaddr_in& address, uint8_t (&out)[kApparentAddressSize]) {
  std::memset(out, 0, sizeof out);
  out[0] = AF_INET & 0xFF;  // the family in the byte order of the machines that defined the image
  out[1] = AF_INET >> 8;
  std::memcpy(out + 2, &address.sin_port, 2);
  std::memcpy(out + 4, &address.sin_addr.s_addr, 4);
}

Core::Core(ProviderState& state, const Clock& clock, CoreOptions options)
    : state_(state), clock_(clock), options_(options) {
  rng_.seed(options_.seed ? options_.seed : std::random_device{}());
  next_callno_ = static_cast<uint16_t>(rng_() % 0x7FFF + 1);
  housekeeping();
}

Core::~Core() = default;

std::string Core::new_challenge() { return std::to_string(100000000 + rng_() % 900000000); }

void Core::schedule(int delay_ms, std::function<void()> fn) {
  timers_.emplace(now() + Micros{delay_ms} * 1000, Timer{std::move(fn)});
}

void Core::run_timers() {
  const Micros current = now();
  for (int budget = kTimersPerPass; budget > 0 && !timers_.empty() && timers_.begin()->first <= current; --budget) {
    auto node = timers_.extract(timers_.begin());
    node.mapped().fn();
  }
  reap();
}

int Core::next_timer_ms() const {
  if (timers_.empty()) return -1;
  const Micros wait = timers_.begin()->first - now();
  return wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000);
}

void Core::handle_datagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  ++datagrams_received;
  if (!data || length < kMiniHeaderSize) return;
  if (is_full_frame(data, length)) {
    handle_full(data, length, from);
  } else {
    handle_mini(data, length, from);
  }
  reap();
}

void Core::handle_full(const uint8_t* data, size_t length, const sockaddr_in& from) {
  Received r;
  if (!decode_full_header(data, length, r.header)) return;
  const FullHeader& h = r.header;
  r.subclass = decompress_subclass(h.subclass);
  r.payload = data + kFullHeaderSize;
  r.length = length - kFullHeaderSize;
  r.from = from;
  const bool iax = h.type == kFrameIax;
  if (iax) {
    // The parse terminates strings in place: a writable copy, one byte longer.
    ie_scratch_.assign(r.payload, r.payload + r.length);
    ie_scratch_.push_back(0);
    r.ies_ok = parse_ies(r.ies, ie_scratch_.data(), static_cast<int>(r.length)) == 0;
  }
  // The fault makes a REGREQ vanish as if the network had lost it.
  if (iax && r.subclass == kIaxRegReq && state_.take_regreq_drop()) return;

  Dialog* d = nullptr;
  if (h.dest_call == 0) {
    if (!iax || !opens_dialog(r.subclass) || h.source_call == 0) return;
    const auto known = by_peer_.find(peer_key(from, h.source_call));
    if (known != by_peer_.end()) d = dialog(known->second);
    if (d && d->first_ts != h.timestamp) {
      // The client has moved on to a new request with the same call number.
      if (!d->ended) on_leg_gone(*d, "Superseded");
      d = nullptr;
    }
    if (!d) {
      const DialogRole role = r.subclass == kIaxNew      ? DialogRole::caller
                              : r.subclass == kIaxRegReq ? DialogRole::registration
                                                         : DialogRole::poke;
      d = create_dialog(role, from, h.source_call, h.timestamp);
      if (!d) return;
      // A stale mapping of the superseded request would shadow the new one.
      by_peer_[peer_key(from, h.source_call)] = d->callno;
    }
  } else {
    d = dialog(h.dest_call);
    if (!d || !same_address(d->peer, from)) return;
    if (d->peer_callno == 0) {
      learn_peer_callno(*d, h.source_call);
    } else if (d->peer_callno != h.source_call) {
      return;
    }
  }

  d->last_heard = now();
  if (!(iax && r.subclass == kIaxInval)) implicit_ack(*d, h.iseqno);
  if (!accept_sequence(*d, r)) return;
  // A request is acknowledged by its answer; everything else by an ACK of
  // its own, which a client may wait for (ours holds back its voice until
  // its first full voice frame is acknowledged so).
  if (!answered_by_reply(r)) send_ack(*d, h.timestamp);
  dispatch(*d, r);
  if (d->aseqno != d->iseqno) send_ack(*d, h.timestamp);
}

void Core::handle_mini(const uint8_t* data, size_t length, const sockaddr_in& from) {
  MiniHeader m;
  if (!decode_mini_header(data, length, m)) return;
  const auto known = by_peer_.find(peer_key(from, m.source_call));
  if (known == by_peer_.end()) return;
  Dialog* d = dialog(known->second);
  // Without a full voice frame first, the format of a mini frame is unknown.
  if (!d || d->ended || d->voice_format_in == 0) return;
  d->last_heard = now();
  on_voice(*d, d->voice_format_in, data + kMiniHeaderSize, length - kMiniHeaderSize);
}

void Core::dispatch(Dialog& d, const Received& r) {
  switch (r.header.type) {
    case kFrameIax:
      dispatch_iax(d, r);
      return;
    case kFrameVoice:
      // One format bit per voice frame; anything else cannot be relayed.
      if (d.ended || r.subclass <= 0 || (r.subclass & (r.subclass - 1)) != 0) return;
      d.voice_format_in = r.subclass;
      on_voice(d, r.subclass, r.payload, r.length);
      return;
    case kFrameControl:
      if (!d.ended && d.role == DialogRole::callee) on_callee_frame(d, r);
      return;
    case kFrameDtmf:
    case kFrameText:
    case kFrameComfortNoise:
    case kFrameImage:
    case kFrameHtml:
      if (!d.ended) on_media(d, r.header.type, r.subclass, r.payload, r.length);
      return;
    default:
      return;
  }
}

void Core::dispatch_iax(Dialog& d, const Received& r) {
  // An IE list that does not parse is acknowledged and otherwise ignored.
  if (!r.ies_ok) return;
  const uint32_t ts = r.header.timestamp;
  switch (r.subclass) {
    case kIaxAck:
    case kIaxPong:
    case kIaxLagRp:
    case kIaxTxReq:
    case kIaxTxCnt:
    case kIaxTxAcc:
    case kIaxTxRel:
      return;
    case kIaxVnak:
      resend_from(d, r.header.iseqno);
      return;
    case kIaxPing:
    case kIaxPoke:
      // The reply echoes the request's timestamp so the peer can time the round trip.
      send_full(d, kFrameIax, kIaxPong, nullptr, 0, true, ts);
      if (d.role == DialogRole::poke) end_dialog(d);
      return;
    case kIaxLagRq:
      send_full(d, kFrameIax, kIaxLagRp, nullptr, 0, true, ts);
      return;
    case kIaxInval:
      if (!d.ended) on_leg_gone(d, "Invalid call");
      return;
    case kIaxRegReq:
      if (d.role == DialogRole::registration && !d.ended) on_regreq(d, r);
      return;
    case kIaxNew:
      if (d.role == DialogRole::caller && d.call_id == 0 && !d.ended) on_new(d, r);
      return;
    case kIaxAuthRep:
      if (d.role == DialogRole::caller && !d.ended) on_authrep(d, r);
      return;
    case kIaxAccept:
      if (d.role == DialogRole::callee && !d.ended) on_callee_frame(d, r);
      return;
    case kIaxHangup:
    case kIaxReject:
      if (!d.ended) on_leg_gone(d, r.ies.cause ? r.ies.cause : nullptr);
      return;
    case kIaxQuelch:
      d.quelched = true;
      return;
    case kIaxUnquelch:
      d.quelched = false;
      if (!d.ended) on_unquelch(d);
      return;
    case kIaxTxReady:
    case kIaxTxRej:
      if (!d.ended) on_transfer_frame(d, r);
      return;
    default: {
      IeBuffer ies;
      ie_append_raw(ies, kIeUnknownCommand, &r.header.subclass, 1);
      send_iax(d, kUnsupport, ies);
      return;
    }
  }
}

void Core::housekeeping() {
  const Micros current = now();
  std::vector<uint16_t> idle;
  for (auto& [callno, d] : dialogs_) {
    if (d->ended) {
      // Stop waiting for acknowledgements that are not coming.
      if (current - d->ended_at > kEndedLinger) d->unacked.clear();
      continue;
    }
    const Micros limit =
        d->role == DialogRole::caller || d->role == DialogRole::callee ? kCallIdleLimit : kExchangeIdleLimit;
    if (current - d->last_heard > limit) idle.push_back(callno);
  }
  for (uint16_t callno : idle) {
    Dialog* d = dialog(callno);
    if (!d || d->ended) continue;
    // Tell a client that is merely cut off, in case it comes back.
    if (d->role == DialogRole::caller || d->role == DialogRole::callee) send_final(*d, kIaxHangup, "Peer timed out");
    on_leg_gone(*d, "Peer timed out");
  }
  reap();
  schedule(kHousekeepingMs, [this] { housekeeping(); });
}

void Core::reap() {
  for (auto it = dialogs_.begin(); it != dialogs_.end();) {
    Dialog& d = *it->second;
    if (!d.ended || !d.unacked.empty()) {
      ++it;
      continue;
    }
    const auto mapped = by_peer_.find(peer_key(d.peer, d.peer_callno));
    if (mapped != by_peer_.end() && mapped->second == d.callno) by_peer_.erase(mapped);
    it = dialogs_.erase(it);
  }
  std::erase_if(calls_, [](const auto& entry) { return entry.second->phase == CallPhase::ended; });
  dialog_count = static_cast<int>(dialogs_.size());
  call_count = static_cast<int>(calls_.size());
}

}  // namespace halvox::provider::iax
