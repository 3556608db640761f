// Helpers for the IAX2 server's tests.
#include "tools/provider/iax_test_client.h"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <utility>
#include <thread>

#include "tests/support/loopback_udp.h"

namespace halvox::provider::iaxtest {

using namespace iax2;

namespace {

// Supports the IAX2 server tests in two styles. HandServer runs the server on a manual clock with
// a fixed seed and captures its output through the send hook. RawLeg plays one client by hand,
// keeping call numbers, timestamp and both sequence counters in step with what it builds and what
// receive hands back, and dial_by_hand runs a NEW and its MD5 challenge round on a RawLeg. For
// tests that use the client library, pump_until drives its events, Seen tallies them and converts
// them to and from text lines, and Pacer paces voice at 20 ms intervals.
constexpr size_t kVoiceBytes = 33;  // one 20 ms GSM frame
// 160 samples at 8 kHz make up the 20 ms that kVoiceBytes holds.
constexpr int kVoiceSamples = 160;

Account account_of(const TestAccount& a, int refresh_s) {
  Account account;
  account.login = std::string("login-") + a.user;
  account.password = "fake-web-password";
  account.voice_user = a.user;
  account.voice_secret = a.secret;
  account.balance = "10.00";
  account.number = a.number;
  account.display_name = a.name;
  account.refresh_s = refresh_s;
  return account;
}

}  // namespace

ProviderConfig test_config(bool transfer_enabled) {
  ProviderConfig config;
  config.state_dir = "/nonexistent";  // the IAX2 side keeps nothing on disk
  config.transfer_enabled = transfer_enabled;
  config.accounts = {account_of(kAlice, 60), account_of(kBob, 60), account_of(kCarol, 60)};
  return config;
}

HandServer::HandServer(ProviderConfig config, int transfer_after_ms)
    : state(std::move(config)), server(state, IaxServerOptions{&clock, 12345, transfer_after_ms}) {
  server.set_send_hook([this](const uint8_t* datagram, size_t length, const sockaddr_in& to) {
    // Each datagram is decoded and queued in sent_ instead of going to a socket, and take() hands
    // the queue out.
    sent_.push_back(test::decode_datagram(test::Datagram{std::vector<uint8_t>(datagram, datagram + length), to}));
  });
}

void HandServer::deliver(const std::vector<uint8_t>& datagram, const sockaddr_in& from) {
  server.handle_datagram(datagram.data(), datagram.size(), from);
}

void HandServer::advance(int ms, int step_ms) {
  for (int done = 0; done < ms; done += step_ms) {
    // The last step is shortened, so advance(50, 20) moves the clock by 20, 20 and 10 ms and runs
    // the timers after each step.
    clock.advance_ms(std::min(step_ms, ms - done));
    server.run_timers();
  }
}

std::vector<WireFrame> HandServer::take() { return std::exchange(sent_, {}); }

sockaddr_in client_address(uint16_t port) { return test::loopback_address(port); }

std::vector<uint8_t> ie_bytes(const IeBuffer& ies) { return std::vector<uint8_t>(ies.buf, ies.buf + ies.pos); }

std::vector<uint8_t> RawLeg::build(int type, int subclass, const std::vector<uint8_t>& payload) {
  FullHeader h;
  h.source_call = callno_;
  h.dest_call = server_callno_;
  // Timestamps rise by 20 for each built frame, starting 20 above the leg's current ts_.
  h.timestamp = ts_ += 20;
  h.oseqno = oseqno_;
  // Every built frame acknowledges up to the leg's current iseqno_.
  h.iseqno = iseqno_;
  h.type = static_cast<uint8_t>(type);
  h.subclass = compress_subclass(subclass);
  // ACK and the frames of a transfer do not use up a number.
  const bool numbered = !(type == kFrameIax && (subclass == kIaxAck || subclass == kIaxVnak));
  if (numbered) ++oseqno_;
  std::vector<uint8_t> datagram(kFullHeaderSize);
  encode_full_header(h, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  return datagram;
}

std::vector<uint8_t> RawLeg::send(int type, int subclass, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> datagram = build(type, subclass, payload);
  send_raw(datagram);
  return datagram;
}

std::vector<uint8_t> RawLeg::send_iax(int command, const IeBuffer& ies) {
  return send(kFrameIax, command, ie_bytes(ies));
}

std::vector<uint8_t> RawLeg::mini(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> datagram(kMiniHeaderSize);
  // Mini frames share the timestamp counter with full frames, cut to 16 bits, and use no sequence
  // number.
  encode_mini_header(MiniHeader{callno_, static_cast<uint16_t>(ts_ += 20)}, datagram.data());
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  return datagram;
}

std::vector<WireFrame> RawLeg::receive() {
  for (WireFrame& frame : server_->take()) backlog_.push_back(std::move(frame));
  std::vector<WireFrame> mine;
  std::vector<WireFrame> others;
  for (WireFrame& frame : backlog_) {
    // A frame belongs to this leg when its address port matches the leg's and, for a full frame,
    // its destination call is the leg's call number; mini frames match on the port alone.
    const bool to_me = frame.from.sin_port == from_.sin_port &&
                       (frame.full ? frame.header.dest_call == callno_ : true);
    if (!to_me) {
      // Frames for other call numbers stay in this leg's backlog for a later receive instead of
      // being dropped.
      others.push_back(std::move(frame));
      continue;
    }
    if (frame.full) {
      // The first full frame from the server supplies the server's call number for later frames.
      if (server_callno_ == 0) server_callno_ = frame.header.source_call;
      const bool numbered = !(frame.is_iax(kIaxAck) || frame.is_iax(kIaxVnak));
      // iseqno_ moves only for the frame it expects, so a duplicate or a frame after a gap leaves
      // it unchanged.
      if (numbered && frame.header.oseqno == iseqno_) ++iseqno_;
    }
    mine.push_back(std::move(frame));
  }
  backlog_ = std::move(others);
  return mine;
}

void RawLeg::ack(const WireFrame& frame) {
  FullHeader h;
  h.source_call = callno_;
  h.dest_call = server_callno_;
  // The ACK names the frame by its timestamp and does not consume an oseqno.
  h.timestamp = frame.header.timestamp;
  h.oseqno = oseqno_;
  h.iseqno = iseqno_;
  h.type = kFrameIax;
  h.subclass = compress_subclass(kIaxAck);
  std::vector<uint8_t> datagram(kFullHeaderSize);
  encode_full_header(h, datagram.data());
  send_raw(datagram);
}

std::vector<WireFrame> dial_by_hand(RawLeg& leg, const TestAccount& who, const char* secret, const char* number,
                                    uint32_t format, uint32_t capability) {
  IeBuffer ies;
  ie_append_short(ies, kIeVersion, 2);
  ie_append_str(ies, kIeUsername, who.user);
  ie_append_str(ies, kIeCalledNumber, number);
  ie_append_int(ies, kIeFormat, format);
  ie_append_int(ies, kIeCapability, capability);
  leg.send_iax(kIaxNew, ies);
  std::vector<WireFrame> seen = leg.receive();
  for (const WireFrame& frame : seen) {
    // Only the first AUTHREQ carrying a challenge is answered; without one, the first round's
    // frames are returned as they are.
    if (!frame.is_iax(kIaxAuthReq) || !frame.ies.challenge) continue;
    IeBuffer reply;
    // The response is the MD5 of the challenge followed by secret, which is a separate argument
    // from who's account.
    ie_append_str(reply, kIeMd5Result, test::md5_hex(std::string(frame.ies.challenge) + secret).c_str());
    leg.send_iax(kIaxAuthRep, reply);
    std::vector<WireFrame> more = leg.receive();
    for (WireFrame& next : more) seen.push_back(std::move(next));
    break;
  }
  return seen;
}

bool pump_until(std::chrono::milliseconds limit, const std::function<void(EventPtr)>& on_event,
                const std::function<bool()>& step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (EventPtr event = iax_next_event(false)) on_event(std::move(event));
    if (step()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 1 ms on the library's descriptor, or sleeps 1 ms when it has none.
    if (iax_get_fd() >= 0) {
      test::wait_readable({iax_get_fd()}, 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

int Seen::count(int kind) const {
  const auto found = kinds.find(kind);
  return found == kinds.end() ? 0 : found->second;
}

int Seen::voice_of(char marker) const {
  const auto found = voice.find(marker);
  return found == voice.end() ? 0 : found->second;
}

void Seen::note(const SessionEvent& event) {
  ++kinds[event.etype];
  // Text payloads are read from the start of event.data as a C string.
  const char* text = reinterpret_cast<const char*>(event.data.data());
  switch (event.etype) {
    case kEventDtmf: tones += static_cast<char>(event.subclass); break;
    case kEventText: texts.emplace_back(text); break;
    case kEventAccept: accepted_format = static_cast<int>(event.ies.format); break;
    case kEventBusy: busy_subclass = event.subclass; break;
    case kEventReject:
    case kEventHangup:
      if (event.ies.cause) cause = event.ies.cause;
      break;
    case kEventConnect:
      if (event.ies.calling_number) calling_number = event.ies.calling_number;
      if (event.ies.calling_name) calling_name = event.ies.calling_name;
      break;
    case kEventVoice:
      if (event.datalen > 0) {
        // Voice is tallied by the payload's first byte, the marker that voice_payload writes.
        ++voice[static_cast<char>(event.data[0])];
        voice_formats.push_back(event.subclass);
      }
      break;
    default: break;
  }
}

std::vector<std::string> Seen::report() const {
  std::vector<std::string> lines;
  for (const auto& [kind, n] : kinds) lines.push_back("kind " + std::to_string(kind) + " " + std::to_string(n));
  lines.push_back("tones " + tones);
  for (const std::string& text : texts) lines.push_back("text " + text);
  // Markers are written as numbers so that take_report_line can read them back with >>.
  for (const auto& [marker, n] : voice) lines.push_back("voice " + std::to_string(marker) + " " + std::to_string(n));
  lines.push_back("calling_number " + calling_number);
  lines.push_back("calling_name " + calling_name);
  lines.push_back("cause " + cause);
  return lines;
}

void Seen::take_report_line(const std::string& line) {
  // Each line is a key, a space and the rest; a line without a space gives an empty rest.
  const size_t space = line.find(' ');
  const std::string key = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  std::istringstream in(rest);
  int a = 0, b = 0;
  if (key == "kind" && in >> a >> b) kinds[a] = b;
  if (key == "tones") tones = rest;
  if (key == "text") texts.push_back(rest);
  if (key == "voice" && in >> a >> b) voice[static_cast<char>(a)] = b;
  if (key == "calling_number") calling_number = rest;
  if (key == "calling_name") calling_name = rest;
  if (key == "cause") cause = rest;
}

std::string dial_string(const TestAccount& who, const char* secret, int port, const std::string& number) {
  return std::string(who.user) + ":" + secret + "@127.0.0.1:" + std::to_string(port) + "/" + number;
}

std::vector<uint8_t> voice_payload(char marker) {
  // 0x55 fills the whole frame except its first byte.
  std::vector<uint8_t> payload(kVoiceBytes, 0x55);
  payload[0] = static_cast<uint8_t>(marker);
  return payload;
}

int send_voice_frame(iax_session* call, char marker) {
  const std::vector<uint8_t> payload = voice_payload(marker);
  return iax_send_voice(call, kFormatGsm, payload.data(), payload.size(), kVoiceSamples);
}

bool Pacer::due() {
  if (std::chrono::steady_clock::now() < next_) return false;
  // next_ moves on from the old deadline, not from now, so a late caller catches up. With next_ at
  // 0 and now at 50 ms, due() returns true three times (next_ becomes 20, 40, then 60) and then
  // returns false.
  next_ += std::chrono::milliseconds(20);
  return true;
}

}  // namespace halvox::provider::iaxtest
