// Fuzzes the whole receive path: datagrams, timers and our own sends against live sessions.
//
// An input is a sequence of records, each
//
//   [kind] [delay] [selector] [length] [length bytes of body]
//
// `delay` moves the manual clock before the record acts (see delay_ms), and
// the event pump is drained after every record. By kind % 4:
//
//   0  the body is a datagram from the address sources[selector % 5]
//   1  the body is a datagram "in step" with session selector / 5 (in list
//      order): its call numbers and sequence numbers are overwritten with
//      what that session expects, so the fuzzer reaches deep states without
//      guessing them; with kind bit 0x10 it comes from the session's
//      transfer address instead of its peer
//   2  body[0] picks an operation of the voice client (send voice, DTMF,
//      text, hold, hangup, dial, ...) on session selector; the rest of the
//      body is its data
//   3  `delay` counts 10 ms steps, each followed by a drain, the way the
//      processing thread polls
//
// With kind bit 0x20 every send fails while the record is handled, as
// sendto does when the network is unreachable.
//
// Every input starts from the same stage: an answered outgoing call with
// voice flowing both ways, a registration waiting for its reply, an incoming
// call created by a NEW and accepted, and a call in the middle of a media
// transfer.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/clock.h"
#include "engine/base/diag.h"
#include "engine/base/net_env.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/iax2.h"
#include "engine/iax2/ie.h"
#include "engine/iax2/session.h"

using namespace halvox::iax2;

namespace {

constexpr uint16_t kCallServerCallno = 701;
constexpr uint16_t kIncomingServerCallno = 702;
constexpr uint16_t kTransferServerCallno = 703;
constexpr uint16_t kFarEndCallno = 55;
constexpr uint32_t kTransferId = 0x1234;
constexpr size_t kGsmFrameSize = 33;
constexpr int kGsmFrameSamples = 160;
// Far beyond what a legitimate input can produce: a pump that hands out this
// many events without running dry would hold the processing thread for ever.
constexpr long kRunawayEvents = 10'000'000;

sockaddr_in address(const char* dotted, int port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  inet_pton(AF_INET, dotted, &out.sin_addr);
  out.sin_port = htons(static_cast<uint16_t>(port));
  return out;
}

// Who a raw datagram claims to come from: the server, the far end of the
// transfer, an address announced to us, the server from another port, and
// a stranger.
const sockaddr_in kSources[] = {address("127.0.0.1", 4569), address("203.0.113.9", 4569),
                                 address("198.51.100.20", 4600), address("127.0.0.1", 4570),
                                 address("192.0.2.77", 5060)};
constexpr int kSourceCount = static_cast<int>(sizeof kSources / sizeof kSources[0]);
const sockaddr_in& kServer = kSources[0];

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receive_path: %s\n", what);
  __builtin_trap();
}

// The one datagram waiting to be read, if any.
struct Inbox {
  std::vector<uint8_t> datagram;
  sockaddr_in from{};
  bool waiting = false;
};

Inbox& inbox() {
  static Inbox instance;
  return instance;
}

int receive_hook(void* buffer, size_t capacity, sockaddr_in& from) {
  Inbox& in = inbox();
  if (!in.waiting) return 0;
  in.waiting = false;
  // An empty datagram reads as none, as from the socket.
  const size_t length = std::min(in.datagram.size(), capacity);
  if (length) std::memcpy(buffer, in.datagram.data(), length);
  from = in.from;
  return static_cast<int>(length);
}

volatile uint8_t sent_sink;

bool network_down = false;

int send_hook(const void* datagram, size_t length, const sockaddr_in&) {
  if (network_down) return -1;
  // Touching every byte lets the address sanitizer vouch for the whole datagram.
  const auto* bytes = static_cast<const uint8_t*>(datagram);
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  sent_sink = sum;
  return static_cast<int>(length);
}

std::vector<uint8_t> full_frame(uint16_t source, uint16_t dest, uint32_t ts, uint8_t oseqno, uint8_t iseqno,
                                int type, int subclass, const uint8_t* payload = nullptr, size_t length = 0) {
  FullHeader header;
  header.source_call = source;
  header.dest_call = dest;
  header.timestamp = ts;
  header.oseqno = oseqno;
  header.iseqno = iseqno;
  header.type = static_cast<uint8_t>(type);
  header.subclass = compress_subclass(subclass);
  std::vector<uint8_t> out(kFullHeaderSize);
  encode_full_header(header, out.data());
  if (length) out.insert(out.end(), payload, payload + length);
  return out;
}

std::vector<uint8_t> iax_frame(uint16_t source, uint16_t dest, uint32_t ts, uint8_t oseqno, uint8_t iseqno,
                               int command, const IeBuffer& ies) {
  return full_frame(source, dest, ts, oseqno, iseqno, kFrameIax, command, ies.buf, static_cast<size_t>(ies.pos));
}

std::vector<uint8_t> mini_frame(uint16_t source, uint16_t ts, size_t length) {
  std::vector<uint8_t> out(kMiniHeaderSize + length, 0x55);
  encode_mini_header(MiniHeader{source, ts}, out.data());
  return out;
}

iax_session* session_at(int index) {
  int count = 0;
  for (iax_session* s = layer().sessions; s; s = s->next) ++count;
  if (count == 0) return nullptr;
  iax_session* s = layer().sessions;
  for (int i = index % count; i > 0; --i) s = s->next;
  return s;
}

// The layer, a manual clock and the staged sessions, for one input.
class Stage {
 public:
  Stage() {
    // iax_init would seed call numbers from the wall clock; without it they
    // start at 1 after the reset, so every input replays exactly.
    iax_shutdown();
    inbox().waiting = false;
    network_down = false;
    iax_set_clock(&clock_);
    iax_set_networking(send_hook, receive_hook);
    build();
  }
  ~Stage() {
    iax_shutdown();
    iax_set_clock(nullptr);
    // With the schedule gone, every frame record must be gone too.
    if (frame_counts().total != 0) fail("frame records outlive the layer");
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  void run(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= 4) {
      const uint8_t kind = data[at];
      const uint8_t delay = data[at + 1];
      const uint8_t selector = data[at + 2];
      const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
      const uint8_t* body = data + at + 4;
      at += 4 + length;
      network_down = (kind & 0x20) != 0;
      switch (kind % 4) {
        case 0:
          clock_.advance_ms(delay_ms(delay));
          deliver(std::vector<uint8_t>(body, body + length), kSources[selector % kSourceCount]);
          break;
        case 1:
          clock_.advance_ms(delay_ms(delay));
          deliver_in_step(body, length, selector / kSourceCount, (kind & 0x10) != 0);
          break;
        case 2:
          clock_.advance_ms(delay_ms(delay));
          operate(body, length, selector);
          break;
        default:
          for (int step = 0; step < delay; ++step) {
            clock_.advance_ms(10);
            drain();
          }
          break;
      }
      drain();
      network_down = false;
    }
  }

  // The stage must really be what the targets expect, or the fuzzer would
  // spend its time on something else without anyone noticing.
  void verify() const {
    if (!iax_session_valid(call_) || call_->voiceformat_in != kFormatGsm || call_->voiceformat_out != kFormatGsm)
      fail("the staged call carries no voice");
    if (!iax_session_valid(registration_) || registration_->username[0] == 0) fail("no staged registration");
    if (!iax_session_valid(incoming_) || incoming_->peercallno != kIncomingServerCallno)
      fail("no staged incoming call");
    if (!iax_session_valid(transfer_) || transfer_->transferring != kTransferBegun)
      fail("the staged transfer did not begin");
  }

 private:
  // Up to 199 ms in single steps, then quarter seconds up to 14 s. Each
  // simulated second of a talking call costs fifty concealment events, so
  // longer waits take several records rather than slowing every input.
  static int64_t delay_ms(uint8_t code) {
    if (code < 200) return code;
    return int64_t{code - 199} * 250;
  }

  void deliver(std::vector<uint8_t> datagram, const sockaddr_in& from) {
    Inbox& in = inbox();
    in.datagram = std::move(datagram);
    in.from = from;
    in.waiting = true;
    drain();
    in.waiting = false;
  }

  void deliver_in_step(const uint8_t* body, size_t length, int index, bool from_transfer) {
    iax_session* s = session_at(index);
    std::vector<uint8_t> datagram(body, body + length);
    if (!s) {
      deliver(std::move(datagram), kServer);
      return;
    }
    const bool transfer = from_transfer && s->transferring;
    // A session that has not heard from its peer yet keeps the call number
    // the datagram brings, and learns it.
    const uint16_t source = transfer ? static_cast<uint16_t>(s->transfer_callno) : s->peercallno;
    if (is_full_frame(datagram.data(), datagram.size()) && datagram.size() >= kFullHeaderSize) {
      FullHeader h;
      decode_full_header(datagram.data(), datagram.size(), h);
      if (source) h.source_call = source;
      h.dest_call = s->callno;
      h.oseqno = s->iseqno;
      h.iseqno = transfer ? 0 : s->oseqno;
      encode_full_header(h, datagram.data());
    } else if (!is_full_frame(datagram.data(), datagram.size()) && datagram.size() >= kMiniHeaderSize) {
      MiniHeader h;
      decode_mini_header(datagram.data(), datagram.size(), h);
      if (source) h.source_call = source;
      encode_mini_header(h, datagram.data());
    }
    deliver(std::move(datagram), transfer ? s->transfer_addr : s->peer_addr);
  }

  void operate(const uint8_t* body, size_t length, uint8_t selector) {
    const uint8_t op = length ? body[0] : 0;
    const uint8_t arg = length > 1 ? body[1] : 0;
    const uint8_t* rest = length > 1 ? body + 1 : body;
    const size_t rest_length = length > 1 ? length - 1 : 0;
    iax_session* s = session_at(selector);
    switch (op % 14) {
      case 0: {
        // The voice layer's frames: GSM, u-law and Speex sizes.
        static constexpr struct {
          int format;
          int samples;
        } kVoice[] = {{kFormatGsm, kGsmFrameSamples}, {kFormatUlaw, 160}, {kFormatSpeex, 160}};
        const auto& v = kVoice[arg % 3];
        iax_send_voice(s, v.format, rest, rest_length, v.samples);
        break;
      }
      case 1: iax_send_tone(s, static_cast<char>(arg)); break;
      case 2: iax_send_text_frame(s, std::string(reinterpret_cast<const char*>(rest), rest_length).c_str()); break;
      case 3: iax_hold_media(s, arg & 1); break;
      case 4: iax_resume_media(s); break;
      case 5: iax_hangup_call(s, arg & 1 ? "Normal clearing" : nullptr); break;
      case 6: iax_send_comfort_noise(s); break;
      case 7: iax_accept_call(s, kFormatGsm); break;
      case 8: iax_ringing(s); break;
      case 9: iax_answer_call(s); break;
      case 10: iax_reject_call(s, arg & 1 ? "Busy here" : nullptr); break;
      case 11:
        // The voice client ends a session it gives up on.
        if (s) iax_destroy(s);
        break;
      case 12:
        iax_dial(iax_session_new(), "200", "Me", arg & 1 ? "u100:fuzz@127.0.0.1:4569/300@ctx" : "127.0.0.1/300",
                 nullptr, 0, kFormatGsm, kFormatGsm | kFormatUlaw);
        break;
      default: {
        iax_register(iax_session_new(), "127.0.0.1", "u100", "fuzz", 60);
        int rtt = 0;
        NetStats local, remote;
        iax_get_netstats(s, rtt, local, remote);
        break;
      }
    }
  }

  // Pumps until the layer has nothing more, reacting as the voice client does.
  void drain() {
    for (long count = 0;; ++count) {
      if (count == kRunawayEvents) fail("the event pump never runs dry");
      EventPtr event = iax_next_event(false);
      if (!event) return;
      check(*event);
      const bool gone = event->etype == kEventHangup || event->etype == kEventReject;
      if (!gone && (event->etype == kEventTimeout || event->etype == kEventRegAccepted ||
                    event->etype == kEventRegRejected)) {
        iax_destroy(event->session);
      }
    }
  }

  static void check(const SessionEvent& event) {
    // Only hangup and reject may carry a session that is already gone; any
    // other event's session is used by the voice client at once.
    const bool gone = event.etype == kEventHangup || event.etype == kEventReject;
    if (!gone && !iax_session_valid(event.session)) fail("event for a destroyed session");
    if (event.datalen < 0 || event.data.size() < static_cast<size_t>(event.datalen) + 1 ||
        event.data[static_cast<size_t>(event.datalen)] != 0) {
      fail("event payload without its terminating spare byte");
    }
  }

  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      clock_.advance_ms(20);
      drain();
    }
  }

  void build() {
    const uint8_t gsm[kGsmFrameSize] = {0xD8};
    IeBuffer ies;

    // An outgoing call, accepted, answered and talking both ways.
    call_ = iax_session_new();
    iax_dial(call_, "200", "Me", "127.0.0.1/100", nullptr, 0, kFormatGsm, kFormatGsm | kFormatUlaw | kFormatSpeex);
    ies.pos = 0;
    ie_append_int(ies, kIeFormat, kFormatGsm);
    deliver(iax_frame(kCallServerCallno, call_->callno, 5, 0, 1, kIaxAccept, ies), kServer);
    deliver(full_frame(kCallServerCallno, call_->callno, 10, 1, 1, kFrameControl, kControlAnswer), kServer);
    deliver(full_frame(kCallServerCallno, call_->callno, 20, 2, 1, kFrameVoice, kFormatGsm, gsm, sizeof gsm),
            kServer);
    iax_send_voice(call_, kFormatGsm, gsm, sizeof gsm, kGsmFrameSamples);
    steps(1);
    deliver(mini_frame(kCallServerCallno, 40, kGsmFrameSize), kServer);
    iax_send_voice(call_, kFormatGsm, gsm, sizeof gsm, kGsmFrameSamples);
    deliver(full_frame(kCallServerCallno, call_->callno, 41, 3, 2, kFrameIax, kIaxAck), kServer);
    steps(1);
    deliver(mini_frame(kCallServerCallno, 60, kGsmFrameSize), kServer);

    // A registration whose REGREQ is still unanswered.
    registration_ = iax_session_new();
    iax_register(registration_, "127.0.0.1", "u100", "fuzz", 60);

    // An incoming call, accepted and ringing.
    ies.pos = 0;
    ie_append_short(ies, kIeVersion, 2);
    ie_append_str(ies, kIeCallingNumber, "48221234567");
    ie_append_str(ies, kIeCalledNumber, "100");
    ie_append_int(ies, kIeFormat, kFormatGsm);
    ie_append_int(ies, kIeCapability, kFormatGsm | kFormatUlaw);
    deliver(iax_frame(kIncomingServerCallno, 0, 3, 0, 0, kIaxNew, ies), kServer);
    incoming_ = layer().sessions;  // a NEW puts its session at the head
    iax_accept_call(incoming_, kFormatGsm);
    iax_ringing(incoming_);

    // A second call that the server starts moving to a far end.
    transfer_ = iax_session_new();
    iax_dial(transfer_, "200", "Me", "127.0.0.1/101", nullptr, 0, kFormatGsm, kFormatGsm);
    ies.pos = 0;
    ie_append_int(ies, kIeFormat, kFormatGsm);
    deliver(iax_frame(kTransferServerCallno, transfer_->callno, 5, 0, 1, kIaxAccept, ies), kServer);
    deliver(full_frame(kTransferServerCallno, transfer_->callno, 20, 1, 1, kFrameVoice, kFormatGsm, gsm, sizeof gsm),
            kServer);
    ies.pos = 0;
    uint8_t apparent[kApparentAddressSize] = {2, 0};
    const sockaddr_in& far_end = kSources[1];
    std::memcpy(apparent + 2, &far_end.sin_port, 2);
    std::memcpy(apparent + 4, &far_end.sin_addr.s_addr, 4);
    ie_append_raw(ies, kIeApparentAddress, apparent, sizeof apparent);
    ie_append_short(ies, kIeCallNumber, kFarEndCallno);
    ie_append_int(ies, kIeTransferId, kTransferId);
    deliver(iax_frame(kTransferServerCallno, transfer_->callno, 30, 2, 1, kIaxTxReq, ies), kServer);
    steps(3);
  }

  halvox::ManualClock clock_;
  iax_session* call_ = nullptr;
  iax_session* registration_ = nullptr;
  iax_session* incoming_ = nullptr;
  iax_session* transfer_ = nullptr;
};

}  // namespace

// Undefined behaviour is a finding, not a warning to scroll past.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvox::diag::set_writer([](halvox::diag::Stream, std::string_view) {});
  halvox::diag::set_debug_log_path("/dev/null");
  // Two local addresses and an interface without one, announced during the
  // transfer; the fixed server is neither the server nor the far end.
  halvox::netenv::NetEnvironment& env = halvox::netenv::environment();
  env.local_addresses[0] = halvox::netenv::parse_dotted("10.1.1.5");
  env.local_addresses[1] = 0;
  env.local_addresses[2] = halvox::netenv::parse_dotted("192.168.7.9");
  env.local_count = 3;
  halvox::netenv::set_fixed_server_address("192.0.2.1");
  Stage().verify();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stage stage;
  stage.run(data, size);
  return 0;
}
