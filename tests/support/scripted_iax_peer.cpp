// A raw IAX2 end on a loopback socket, built from our frame and IE code, that
// answers what a registrar or a server would.
#include "tests/support/scripted_iax_peer.h"


#include <algorithm>
#include <cstdio>
#include <random>

namespace halvox::test {
namespace {

// Frames that take no sequence number of their own: take() lets them through without touching the
// leg's inbound count, and ack() answers none of them, so the two stay in step.
bool keeps_numbering(const WireFrame& frame) {
  using namespace iax2;
  return frame.is_iax(kIaxAck) || frame.is_iax(kIaxInval) || frame.is_iax(kIaxVnak) || frame.is_iax(kIaxTxCnt) ||
         frame.is_iax(kIaxTxAcc);
}

// Packs the IPv4 address above the 16-bit port, both as stored in network order, so each address
// and port pair gives its own key; serve() pairs it with the sender's call number.
uint64_t key_of(const sockaddr_in& address) {
  return uint64_t{address.sin_addr.s_addr} << 16 | address.sin_port;
}

}  // namespace

// Stops at the first NUL; a payload without one yields all of it.
std::string WireFrame::text() const {
  const auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
  return std::string(payload.begin(), end);
}

// Takes the bytes over; a full frame whose header decodes gets its subclass decompressed and
// everything after the header as payload, and IAX frames also get their IEs parsed. Headers that
// fail to decode leave payload empty and the header at its defaults.
WireFrame decode_datagram(Datagram datagram) {
  WireFrame frame;
  frame.at = SteadyClock::now();
  frame.from = datagram.from;
  frame.bytes = std::move(datagram.bytes);
  const uint8_t* bytes = frame.bytes.data();
  const size_t length = frame.bytes.size();
  frame.full = iax2::is_full_frame(bytes, length);
  if (frame.full && iax2::decode_full_header(bytes, length, frame.header)) {
    frame.subclass = iax2::decompress_subclass(frame.header.subclass);
    frame.payload.assign(bytes + iax2::kFullHeaderSize, bytes + length);
    if (frame.header.type == iax2::kFrameIax) {
      frame.ie_storage = frame.payload;
      // ie_storage ends in one zero byte past the length handed to parse_ies; `ies` points into
      // this buffer, which is why WireFrame can move but not copy.
      frame.ie_storage.push_back(0);
      iax2::parse_ies(frame.ies, frame.ie_storage.data(), static_cast<int>(frame.payload.size()));
    }
  } else if (!frame.full && iax2::decode_mini_header(bytes, length, frame.mini)) {
    frame.payload.assign(bytes + iax2::kMiniHeaderSize, bytes + length);
  }
  return frame;
}

// Address and port must match. A full frame names our call number as destination, while a mini
// frame carries only the sender's, so minis match peer_callno, which stays 0 until take() learns
// it.
bool Leg::owns(const WireFrame& frame) const {
  if (frame.from.sin_addr.s_addr != peer.sin_addr.s_addr || frame.from.sin_port != peer.sin_port) return false;
  return frame.full ? frame.header.dest_call == callno : frame.mini.source_call == peer_callno;
}

std::optional<WireFrame> ScriptedIaxPeer::receive(int timeout_ms) {
  std::optional<Datagram> datagram = socket_.receive(timeout_ms);
  if (!datagram) return std::nullopt;
  return decode_datagram(std::move(*datagram));
}

// The signed 8-bit difference handles wraparound: with iseqno 250, oseqno 2 gives 8 (ahead, taken)
// and 249 gives -1 (old duplicate, refused). A frame that is taken sets iseqno to its number plus
// one, skipping any gap.
bool ScriptedIaxPeer::take(Leg& leg, const WireFrame& frame) {
  if (!frame.full || keeps_numbering(frame)) return true;
  if (leg.peer_callno == 0) leg.peer_callno = frame.header.source_call;
  if (static_cast<int8_t>(frame.header.oseqno - leg.iseqno) < 0) return false;
  leg.iseqno = static_cast<uint8_t>(frame.header.oseqno + 1);
  return true;
}

// Call after take(): the ACK carries the leg's current iseqno and echoes the frame's timestamp,
// and it does not spend an outbound number.
void ScriptedIaxPeer::ack(Leg& leg, const WireFrame& frame) {
  if (!frame.full || keeps_numbering(frame)) return;
  iax2::FullHeader header;
  header.source_call = leg.callno;
  header.dest_call = leg.peer_callno;
  header.timestamp = frame.header.timestamp;
  header.oseqno = leg.oseqno;
  header.iseqno = leg.iseqno;
  header.type = iax2::kFrameIax;
  header.subclass = iax2::compress_subclass(iax2::kIaxAck);
  std::vector<uint8_t> datagram(iax2::kFullHeaderSize);
  iax2::encode_full_header(header, datagram.data());
  socket_.send_to(datagram, leg.peer);
}

// Milliseconds since the leg started, plus one, kept strictly rising: two calls in the same
// millisecond at elapsed 0 give 1, then 2.
uint32_t ScriptedIaxPeer::next_timestamp(Leg& leg) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - leg.start).count();
  uint32_t ts = static_cast<uint32_t>(elapsed) + 1;
  if (ts <= leg.last_ts) ts = leg.last_ts + 1;
  leg.last_ts = ts;
  return ts;
}

// Spends the leg's next outbound number and returns the whole datagram so a caller can keep it for
// resending, as the registrar does.
std::vector<uint8_t> ScriptedIaxPeer::send(Leg& leg, int type, int subclass, const std::vector<uint8_t>& payload) {
  iax2::FullHeader header;
  header.source_call = leg.callno;
  header.dest_call = leg.peer_callno;
  header.timestamp = next_timestamp(leg);
  header.oseqno = leg.oseqno++;
  header.iseqno = leg.iseqno;
  header.type = static_cast<uint8_t>(type);
  header.subclass = iax2::compress_subclass(subclass);
  std::vector<uint8_t> datagram(iax2::kFullHeaderSize);
  iax2::encode_full_header(header, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  socket_.send_to(datagram, leg.peer);
  return datagram;
}

// Only the filled part of the IE buffer (its first `pos` bytes) becomes the payload.
std::vector<uint8_t> ScriptedIaxPeer::send_iax(Leg& leg, int command, const iax2::IeBuffer& ies) {
  return send(leg, iax2::kFrameIax, command, std::vector<uint8_t>(ies.buf, ies.buf + ies.pos));
}

std::vector<uint8_t> ScriptedIaxPeer::send_iax(Leg& leg, int command) {
  return send(leg, iax2::kFrameIax, command);
}

// voice_format starts at 0, so the first frame of a new nonzero format goes as a full voice frame
// with the format as subclass; later ones go as mini frames.
void ScriptedIaxPeer::send_voice(Leg& leg, int format, const std::vector<uint8_t>& payload) {
  if (leg.voice_format != format) {
    leg.voice_format = format;
    send(leg, iax2::kFrameVoice, format, payload);
    return;
  }
  std::vector<uint8_t> datagram(iax2::kMiniHeaderSize);
  // A mini header has room for only the low 16 bits of the timestamp.
  iax2::encode_mini_header(iax2::MiniHeader{leg.callno, static_cast<uint16_t>(next_timestamp(leg))},
                           datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  socket_.send_to(datagram, leg.peer);
}

ScriptedRegistrar::ScriptedRegistrar(std::string user, std::string secret, uint32_t seed)
    : user_(std::move(user)), secret_(std::move(secret)), seed_(seed) {}

// Drains what has arrived. A record is created only for an unknown sender and call-number pair
// whose REGREQ has destination call 0; otherwise an unknown REGREQ is ignored. Call numbers count
// up from 2001, and every frame, answered or not, is kept in received_.
void ScriptedRegistrar::serve() {
  while (std::optional<WireFrame> frame = peer_.receive()) {
    if (frame->is_iax(iax2::kIaxRegReq)) {
      const auto key = std::make_pair(key_of(frame->from), frame->header.source_call);
      auto found = registrations_.find(key);
      if (found == registrations_.end() && frame->header.dest_call == 0) {
        Registration registration;
        registration.leg.peer = frame->from;
        registration.leg.callno = next_callno_++;
        found = registrations_.emplace(key, std::move(registration)).first;
      }
      if (found != registrations_.end()) answer(found->second, *frame);
    }
    received_.push_back(std::move(*frame));
  }
}

// take() runs first, so even a request that is refused spends its inbound number.
void ScriptedRegistrar::answer(Registration& registration, const WireFrame& request) {
  Leg& leg = registration.leg;
  if (!ScriptedIaxPeer::take(leg, request)) {
    // Our reply was lost or is late: send it again rather than a new one.
    std::vector<uint8_t> again = registration.last_reply;
    if (!again.empty()) {
      // Sets the top bit of the third header byte, which marks the copy as a retransmission; the
      // saved reply itself is left unmarked.
      again[2] |= 0x80;
      peer_.send_raw(again, leg.peer);
    }
    return;
  }
  const iax2::IeSet& ies = request.ies;
  iax2::IeBuffer reply{};
  // A missing or different user name gets REGREJ at once, with no challenge.
  if (!ies.username || ies.username != user_) {
    iax2::ie_append_str(reply, iax2::kIeCause, "Registration Refused");
    registration.last_reply = peer_.send_iax(leg, iax2::kIaxRegRej, reply);
    ++rejected_;
    return;
  }
  if (!ies.md5_result) {
    // Each challenge seeds a fresh generator with seed_ and then bumps it, so runs with the same
    // seed give the same challenges, and 100000000 plus a value below 900000000 always has nine
    // digits.
    std::mt19937 generator(seed_++);
    registration.challenge = std::to_string(100000000 + generator() % 900000000);
    iax2::ie_append_short(reply, iax2::kIeAuthMethods, iax2::kAuthMd5);
    iax2::ie_append_str(reply, iax2::kIeChallenge, registration.challenge.c_str());
    iax2::ie_append_str(reply, iax2::kIeUsername, user_.c_str());
    registration.last_reply = peer_.send_iax(leg, iax2::kIaxRegAuth, reply);
    return;
  }
  // Accepts only when this registration was challenged and the MD5 of challenge plus secret
  // matches; the requested refresh is echoed, cut to 16 bits. Each outcome is stored as last_reply
  // for resends.
  if (!registration.challenge.empty() && md5_hex(registration.challenge + secret_) == ies.md5_result) {
    iax2::ie_append_str(reply, iax2::kIeUsername, user_.c_str());
    iax2::ie_append_short(reply, iax2::kIeRefresh, static_cast<uint16_t>(ies.refresh));
    registration.last_reply = peer_.send_iax(leg, iax2::kIaxRegAck, reply);
    ++accepted_;
  } else {
    iax2::ie_append_str(reply, iax2::kIeCause, "Registration Refused");
    registration.last_reply = peer_.send_iax(leg, iax2::kIaxRegRej, reply);
    ++rejected_;
  }
}

}  // namespace halvox::test
